/*
 * Computes on the processor what the edge-marking passes use: the outline width for each setting,
 * the sizes of the edge-bit and tile buffers, the clear plane's polygon number and the Outline
 * block. mark_outline applies the outline rule to a buffer of polygon numbers.
 */
#include "app/gpu/outline.h"

namespace orvane::app::gpu {

unsigned outline_width(unsigned edge_marking, int scale) {
    switch (edge_marking) {
        case 1:
            return static_cast<unsigned>(clamp_scale_3d(scale));
        case 2:
            return 1;
        default:
            return 0;
    }
}

OutlineSizes outline_sizes(TargetSize target) {
    // Sixteen target pixels share one edge-bit column, rounded up, so a 342-wide target needs (342
    // + 15) / 16 = 22 columns, and 192 rows give 207 / 16 = 12 tiles down.
    const unsigned columns = (target.width + 15) / 16;
    return {{columns, target.height}, {columns, (target.height + 15) / 16}};
}

std::uint32_t clear_number(const nds::Registers3d& r) {
    const std::uint32_t depth =
        r.clear_depth == 0x7FFF ? 0xFFFFFF : std::uint32_t{r.clear_depth} << 9;
    return ((r.clear_color >> 24) & 63) | depth << 8;
}

OutlineUniforms outline_uniforms(const nds::Registers3d& r, unsigned edge_marking, int scale,
                                 TargetSize target) {
    OutlineUniforms u;
    const OutlineSizes sizes = outline_sizes(target);
    u.outline[0] = target.width;
    u.outline[1] = target.height;
    u.outline[2] = outline_width(edge_marking, scale);
    u.outline[3] = clear_number(r);
    u.bounds[0] = sizes.edges.width;
    u.bounds[1] = sizes.nearby.height;
    for (unsigned i = 0; i < 8; ++i) {
        const std::uint32_t c = nds::expand_color(r.edge_color[i]);
        for (unsigned k = 0; k < 3; ++k)
            u.colours[i][k] = static_cast<float>((c >> (6 * k)) & 63) / 63;
        u.colours[i][3] = 1;
    }
    return u;
}

std::vector<std::uint8_t> mark_outline(std::span<const std::uint32_t> numbers, TargetSize size,
                                       unsigned width, std::uint32_t clear) {
    std::vector<std::uint8_t> marks(numbers.size(), 0);
    const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
    auto at = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h) return clear;
        return numbers[static_cast<std::size_t>(y) * size.width + static_cast<std::size_t>(x)];
    };
    const int directions[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint32_t number = at(x, y);
            if (!(number & number_drawn)) continue;
            const std::uint32_t id = number & 63, depth = number >> 8;
            bool marked = false;
            for (const auto& d : directions) {
                // Steps out 1 to width pixels and stops once marked. A width of 0 checks nothing
                // and marks no pixel. A neighbour marks only with another ID and a strictly
                // greater depth, so equal depth does not.
                for (int k = 1; k <= static_cast<int>(width) && !marked; ++k) {
                    const std::uint32_t other = at(x + d[0] * k, y + d[1] * k);
                    marked = (other & 63) != id && (other >> 8) > depth;
                }
            }
            // The ID's group of eight plus one: ID 17 gives 17 / 8 + 1 = 3, so 0 means unmarked.
            if (marked)
                marks[static_cast<std::size_t>(y) * size.width + static_cast<std::size_t>(x)] =
                    static_cast<std::uint8_t>((id >> 3) + 1);
        }
    }
    return marks;
}

}  // namespace orvane::app::gpu
