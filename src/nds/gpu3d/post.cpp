// Pass 2 of the polygon renderer: edge marking, fog and anti-aliasing on each line, then the
// picture's row.
#include <algorithm>

#include "nds/gpu3d/polygon_renderer.h"

namespace orvane::nds {

namespace {

// Channel n of an 18-bit colour, 6 bits at bit 6n.
std::uint32_t channel(std::uint32_t color, unsigned n) {
    return (color >> (6 * n)) & 63;
}

// Counting up from the smaller value keeps the unsigned difference non-negative. For example, src
// 10 and dst 40 give 10 when a is 63 and 40 when a is 0.
std::uint32_t blend_channel(std::uint32_t src, std::uint32_t dst, std::uint32_t a) {
    if (src >= dst) return dst + (src - dst) * a / 63;
    return src + (dst - src) * (63 - a) / 63;
}

}  // namespace

// The order matters. Edge marking sets coverage 32 on the pixels it marks, so anti-aliasing then
// blends those pixels with the behind layer, and fog has already been applied to both layers
// before the blend.
void PolygonRenderer::finish_line(unsigned line) {
    const Registers3d& r = *drawing_;
    Pixel* front = &front_[std::size_t{line} * width];
    Pixel* behind = &behind_[std::size_t{line} * width];

    if ((r.disp3dcnt & (1u << 5)) && settings_.edge_marking != 0) edge_mark(line);
    if (r.disp3dcnt & (1u << 7)) {
        const bool both = (r.disp3dcnt & (1u << 4)) != 0;
        for (unsigned x = 0; x < width; ++x) {
            if (front[x].fog) fog(front[x]);
            // The behind layer is fogged only when anti-aliasing is on, because the blend below is
            // the only place it is read.
            if (both && behind[x].fog) fog(behind[x]);
        }
    }
    if (r.disp3dcnt & (1u << 4)) {
        for (unsigned x = 0; x < width; ++x) {
            Pixel& p = front[x];
            if (p.coverage >= 63) continue;
            const std::uint32_t below = behind[x].color;
            // A pixel with nothing behind it (alpha 0) keeps its colour and takes the coverage as
            // its alpha.
            if ((below >> 18) != 0) {
                std::uint32_t out = 0;
                for (unsigned i = 0; i < 3; ++i)
                    out |= blend_channel(channel(p.color, i), channel(below, i), p.coverage)
                           << (6 * i);
                p.color = out | std::max<std::uint32_t>(below >> 18, p.coverage) << 18;
            } else {
                p.color = (p.color & 0x3FFFF) | std::uint32_t{p.coverage} << 18;
            }
        }
    }
    std::uint32_t* row = &picture_[std::size_t{line} * width];
    for (unsigned x = 0; x < width; ++x) row[x] = front[x].color;
}

// A pixel flagged as an edge gets its edge colour when any of its four neighbours has a different
// opaque ID and a greater depth. A neighbour off the screen counts as the clear plane. This code
// changes only colour and coverage, so the IDs and depths that other lines read here stay as pass
// 1 left them.
void PolygonRenderer::edge_mark(unsigned line) {
    const Registers3d& r = *drawing_;
    const std::uint8_t clear_id = static_cast<std::uint8_t>((r.clear_color >> 24) & 63);
    const std::uint32_t clear_depth =
        r.clear_depth == 0x7FFF ? 0xFFFFFF : std::uint32_t{r.clear_depth} << 9;
    Pixel* row = &front_[std::size_t{line} * width];
    for (unsigned x = 0; x < width; ++x) {
        Pixel& p = row[x];
        if (!p.edge) continue;
        auto marks = [&](int nx, int ny) {
            std::uint8_t id = clear_id;
            std::uint32_t depth = clear_depth;
            if (nx >= 0 && nx < static_cast<int>(width) && ny >= 0 &&
                ny < static_cast<int>(height)) {
                const Pixel& n =
                    front_[static_cast<std::size_t>(ny) * width + static_cast<std::size_t>(nx)];
                id = n.opaque_id;
                depth = n.depth;
            }
            return id != p.opaque_id && depth > p.depth;
        };
        const int x0 = static_cast<int>(x), y0 = static_cast<int>(line);
        if (marks(x0 - 1, y0) || marks(x0 + 1, y0) || marks(x0, y0 - 1) || marks(x0, y0 + 1)) {
            // IDs are grouped by 8 into the 8 edge colours; for example, ID 17 takes
            // edge_color[2].
            p.color = expand_color(r.edge_color[p.opaque_id >> 3]) | 63u << 18;
            p.coverage = 32;
        }
    }
}

// The density comes from the fog table at m = depth / 512 - fog_offset, with entries step = 1024
// >> shift apart; any shift above 10 picks only the first or the last entry. For example, with
// shift 2 (step 256) and m = 600, the quotient is 2 and i is 1. Then within is 88, and the density
// is (table[1] * 168 + table[2] * 88) / 256.
void PolygonRenderer::fog(Pixel& pixel) const {
    const Registers3d& r = *drawing_;
    const unsigned shift = (r.disp3dcnt >> 8) & 15;
    const std::int64_t step = shift <= 10 ? 1024 >> shift : 0;
    const std::int64_t m = std::int64_t{pixel.depth / 512} - r.fog_offset;
    std::int64_t density;
    if (step == 0) {
        density = r.fog_table[m > 0 ? 31 : 0];
    } else {
        // This rounds toward negative infinity, so a negative m falls below entry 0 and takes
        // table[0].
        const std::int64_t quotient = m >= 0 ? m / step : -((-m + step - 1) / step);
        const std::int64_t i = quotient - 1;
        if (i < 0) {
            density = r.fog_table[0];
        } else if (i >= 31) {
            density = r.fog_table[31];
        } else {
            const std::int64_t within = m - quotient * step;
            density = (r.fog_table[static_cast<std::size_t>(i)] * (step - within) +
                       r.fog_table[static_cast<std::size_t>(i + 1)] * within) /
                      step;
        }
    }
    // A density of 127 becomes 128, so full fog replaces the colour entirely.
    if (density == 127) density = 128;
    const auto d = static_cast<std::uint32_t>(density);
    const std::uint32_t fog_alpha = expand5((r.fog_color >> 16) & 31);
    const std::uint32_t alpha = ((pixel.color >> 18) * (128 - d) + fog_alpha * d) >> 7;
    std::uint32_t color = pixel.color & 0x3FFFF;
    // With bit 6 set, only the alpha is fogged and the colour channels are kept.
    if (!(r.disp3dcnt & (1u << 6))) {
        const std::uint32_t fog_color = expand_color(r.fog_color & 0x7FFF);
        color = 0;
        for (unsigned i = 0; i < 3; ++i)
            color |= ((channel(pixel.color, i) * (128 - d) + channel(fog_color, i) * d) >> 7)
                     << (6 * i);
    }
    pixel.color = color | alpha << 18;
}

}  // namespace orvane::nds
