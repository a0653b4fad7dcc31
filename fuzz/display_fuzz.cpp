// Runs the display for a frame from random register writes (DISPCAPCNT, POWCNT1, both engines,
// VRAMCNT), random VRAM, palette and OAM, and a random 3D picture, then plans a HUD from random
// analysis values. A capture may change only its own bank, and nothing may reach outside the
// display's memory.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "fuzz_reader.h"
#include "nds/arm9_io.h"
#include "nds/video/display.h"
#include "nds/video/hud_plan.h"
#include "nds/video/video_memory.h"

using namespace orvane::nds;

namespace {

// A box edge from a 16-bit number in 64ths of a pixel.
float number(FuzzReader& in) {
    return static_cast<float>(static_cast<std::int16_t>(in.word())) / 64.0f;
}

// Where the writes go: the display's registers, engine A's and B's, and VRAMCNT.
constexpr std::uint32_t kTargets[] = {0x04000064, 0x04000304, 0x04000000, 0x04001000,
                                      0x04000240, 0x04000244, 0x04000248};
constexpr unsigned kWidths[4] = {1, 2, 4, 4};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzReader in{data, size};
    Arm9Io io;
    VideoMemory vram;
    std::array<std::uint8_t, 2048> palette{};
    std::array<std::uint8_t, 2048> oam{};
    Display display(vram, palette, oam);
    vram.attach(io);
    display.attach(io);

    for (unsigned bank = 0; bank < VideoMemory::bank_count; ++bank) vram.set_vramcnt(bank, 0x80);
    for (std::uint32_t at = 0; at < VideoMemory::storage_size; at += 0x400)
        vram.write(0x06800000 + at, 4, in.word());
    for (std::uint8_t& b : palette) b = in.byte();
    for (std::uint8_t& b : oam) b = in.byte();

    std::vector<std::uint32_t> scene(Display::width * Display::height);
    const std::uint32_t scene_seed = in.word();
    for (std::size_t i = 0; i < scene.size(); ++i)
        scene[i] = (scene_seed * static_cast<std::uint32_t>(i + 1)) >> 8;
    const std::uint64_t swaps = in.byte();
    display.connect_3d({[swaps] { return swaps; },
                        [] {},
                        [&scene] { return std::span<const std::uint32_t>(scene); },
                        {}});

    const unsigned writes = in.byte() % 32;
    for (unsigned i = 0; i < writes; ++i) {
        const std::uint8_t how = in.byte();
        const std::uint32_t target = kTargets[(how & 0x1F) % std::size(kTargets)];
        const std::uint32_t offset = target >= 0x04000240 ? in.byte() & 3 : in.byte() & 0x6F;
        io.write(target + (target == 0x04000064 || target == 0x04000304 ? 0 : offset),
                 kWidths[how >> 6], in.word());
    }

    // Only the destination bank (A-D in the LCD controller's window) may change.
    const std::uint32_t bank = (display.dispcapcnt() >> 16) & 3;
    const std::vector<std::uint8_t> before(vram.storage(),
                                           vram.storage() + VideoMemory::storage_size);
    for (unsigned line = 0; line < 263; ++line) {
        display.line_start(line);
        if (line == 192) display.frame_end();
        if (line < 192) display.line_hblank(line);
    }
    const std::uint32_t start = bank * 0x20000, end = start + 0x20000;
    if (!std::equal(before.begin(), before.begin() + start, vram.storage()) ||
        !std::equal(before.begin() + end, before.end(), vram.storage() + end))
        __builtin_trap();

    HudAnalysis analysis;
    analysis.shift = in.byte() % 64;
    analysis.top_right_in_3d = in.byte() & 1;
    for (HudSlot& slot : analysis.slots) {
        slot = {static_cast<bool>(in.byte() & 1),
                number(in),
                number(in),
                number(in),
                number(in),
                number(in),
                number(in),
                number(in)};
    }
    const HudPlan plan = plan_hud(analysis, std::span<const std::uint8_t, 1024>(oam.data(), 1024),
                                  display.engine(0).registers().dispcnt,
                                  [&display](unsigned x0, unsigned x1, unsigned y) {
                                      return display.engine(0).text_pixels_in(1, y, x0, x1);
                                  });
    if (plan.areas.size() > HudPlan::max_areas ||
        plan.moved_areas.size() > HudPlan::max_moved_areas)
        __builtin_trap();
    display.engine(0).set_hud_plan(&plan);
    display.engine(0).draw_line(in.byte() % Display::height);
    static volatile std::uint32_t seen;
    for (std::uint32_t word : pack_hud_plan(plan)) seen = seen | word;
    for (std::uint32_t pixel : display.picture(0)) seen = seen | pixel;
    return 0;
}
