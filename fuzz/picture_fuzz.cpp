// Decodes outside bytes as a menu picture of the width and height the first bytes give, and as
// a screen picture. Nothing may crash, read outside the input or give pixels of another size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "assets/picture.h"
#include "fuzz_reader.h"

using namespace orvane;

namespace {

void check(const Result<assets::Picture>& picture, int width, int height) {
    if (!picture) return;
    if (picture->width != width || picture->height != height ||
        picture->pixels.size() != static_cast<std::size_t>(width) * height * 4)
        std::abort();
}

}  // namespace

// Input: u16 width and u16 height (taken as signed, so that 0 and negative sizes are tried),
// a flag byte (bit 0: index 0 transparent), then the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzReader in{data, size};
    const u32 sizes = in.word();
    const int width = static_cast<s16>(sizes & 0xFFFF);
    const int height = static_cast<s16>(sizes >> 16);
    const bool transparent = (in.byte() & 1) != 0;
    const auto bytes = in.rest();
    check(assets::decode_indexed_picture(bytes, width, height, transparent), width, height);
    check(assets::decode_screen_picture(bytes), 256, 192);
    return 0;
}
