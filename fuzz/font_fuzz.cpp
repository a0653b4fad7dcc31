// Parses outside bytes as an NFTR font, LZ40-compressed or not, and draws every glyph the
// character map reaches, plain and outlined. Nothing may crash, read outside the input, hang or
// give a font whose parts disagree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "assets/font.h"
#include "assets/font_drawing.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto font = assets::parse_font(std::span<const u8>(data, size));
    if (!font) {
        if (font.error().rfind("not a font: ", 0) != 0) std::abort();
        return 0;
    }
    if (font->character_map.empty()) std::abort();
    const std::size_t cell = static_cast<std::size_t>(font->cell_width) * font->cell_height;
    const unsigned top = (1u << font->bits_per_pixel) - 1;
    for (const assets::Glyph& glyph : font->glyphs) {
        if (glyph.pixels.size() != cell) std::abort();
        for (u8 v : glyph.pixels)
            if (v > top) std::abort();
    }
    // Draw a bounded number of glyphs: the images of large cells are big.
    std::size_t drawn = 0;
    for (const auto& [code, index] : font->character_map) {
        if (index >= font->glyphs.size() || font->glyph_for(code) != &font->glyphs[index])
            std::abort();
        if (++drawn > 16) continue;
        for (int scale : {1, 2}) {
            for (bool outlined : {false, true}) {
                auto image = assets::glyph_image(*font, font->glyphs[index], scale, outlined);
                if (image && image->pixels.size() !=
                                 static_cast<std::size_t>(image->width) * image->height * 4)
                    std::abort();
            }
        }
    }
    return 0;
}
