// Draws lines on both 2D engines from random registers, VRAM mapping, palette, OAM and VRAM
// contents, and a random 3D picture. No input may make a renderer read outside its memory.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "fuzz_reader.h"
#include "nds/arm9_io.h"
#include "nds/video/display_engine.h"
#include "nds/video/video_memory.h"

using namespace orvane::nds;

namespace {

constexpr unsigned widths[4] = {1, 2, 4, 4};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzReader in{data, size};
    Arm9Io io;
    VideoMemory vram;
    std::array<std::uint8_t, 2048> palette{};
    std::array<std::uint8_t, 2048> oam{};
    DisplayEngine engines[2] = {{0, vram, palette, oam}, {1, vram, palette, oam}};
    vram.attach(io);
    engines[0].attach(io);
    engines[1].attach(io);

    std::uint8_t mapping[VideoMemory::bank_count];
    for (std::uint8_t& value : mapping) value = in.byte();
    const unsigned writes = in.byte() % 48;
    struct Write {
        std::uint32_t address;
        unsigned width;
        std::uint32_t value;
    };
    std::vector<Write> registers;
    for (unsigned i = 0; i < writes; ++i) {
        const std::uint8_t where = in.byte();
        const std::uint8_t offset = in.byte() & 0x7F;
        registers.push_back({(where & 1 ? 0x04001000u : 0x04000000u) + offset,
                             widths[(where >> 1) & 3], in.word()});
    }
    for (std::uint8_t& b : palette) b = in.byte();
    for (std::uint8_t& b : oam) b = in.byte();

    // The first 16 KB of every bank filled through the LCD window with the rest of the input,
    // repeated: maps, tiles and bitmaps start there.
    const auto contents = in.rest();
    for (unsigned bank = 0; bank < VideoMemory::bank_count; ++bank) vram.set_vramcnt(bank, 0x80);
    for (std::uint32_t i = 0; !contents.empty() && i < VideoMemory::block_size; i += 4) {
        std::uint32_t value = 0;
        for (unsigned k = 0; k < 4; ++k) {
            value |= std::uint32_t{contents[(i + k) % contents.size()]} << (8 * k);
        }
        for (const VideoMemory::Bank& bank : VideoMemory::banks) {
            vram.write(0x06800000 + bank.lcd_page * VideoMemory::block_size + i, 4, value);
        }
    }
    for (unsigned bank = 0; bank < VideoMemory::bank_count; ++bank) {
        vram.set_vramcnt(bank, mapping[bank]);
    }
    for (const Write& w : registers) io.write(w.address, w.width, w.value);

    std::vector<std::uint32_t> scene(DisplayEngine::width * DisplayEngine::height);
    for (std::size_t i = 0; i < scene.size(); ++i) {
        scene[i] = contents.empty() ? 0 : contents[i % contents.size()] * 0x01010101u;
    }
    engines[0].set_3d_picture(scene);

    // Every sixth line, from a line the input picks: drawing is checked per pixel, and a whole
    // frame would leave few runs in a short session.
    const unsigned phase = mapping[0] % 6;
    for (DisplayEngine& engine : engines) {
        engine.begin_frame();
        for (unsigned line = 0; line < DisplayEngine::height; ++line) {
            engine.update_windows(line);
            if (line % 6 == phase) engine.draw_line(line);
        }
    }
    // Read the pictures, so that the drawing is not left out.
    static volatile std::uint32_t seen;
    for (const DisplayEngine& engine : engines) {
        for (std::uint32_t pixel : engine.picture()) seen = seen | pixel;
    }
    return 0;
}
