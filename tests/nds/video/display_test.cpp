/*
 * Tests the Display as the line timing drives it: register masks, POWCNT1 placing the engines on
 * the screens, display capture into banks in the LCD window, capture of the 3D renderer's picture,
 * and the widescreen HUD plan staying off. The fixture attaches video memory and the display to
 * one Arm9Io, so every register is set through I/O writes, while palette and OAM are plain arrays
 * the display reads. frame() replays the 263 lines of a frame, and each test then reads banks back
 * with peek and checks the shown pictures and the display's counters.
 */
#include "nds/video/display.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "nds/arm9_io.h"

namespace orvane::nds {
namespace {

// Bank n of the LCD window starts at kLcd + n * kBankSize, so bank C (2) is at 0x06840000.
constexpr std::uint32_t kLcd = 0x06800000;
constexpr std::uint32_t kBankSize = 0x20000;
constexpr std::uint32_t kBankHalfwords = kBankSize / 2;
// Filler for banks: any halfword that differs from it afterwards counts as written by the capture.
constexpr std::uint16_t kSentinel = 0x1234;
constexpr std::uint32_t kLayers = 1u << 16;  // DISPCNT display mode 1
constexpr std::uint32_t kSourceBBank = 1u << 18;

// DISPCAPCNT fields.
constexpr std::uint32_t capture(unsigned source, unsigned size, unsigned bank,
                                unsigned offset = 0) {
    // Packs source at bit 29, size at bit 20, offset at bit 18 and bank at bit 16; capture(0, 3,
    // 2) is enable | 3 << 20 | 2 << 16.
    return Display::capture_enable | source << 29 | size << 20 | bank << 16 | offset << 18;
}
constexpr std::uint32_t eva(unsigned v) {
    return v;
}
constexpr std::uint32_t evb(unsigned v) {
    return v << 8;
}
constexpr std::uint32_t only_3d = 1u << 24;
constexpr std::uint32_t from_memory = 1u << 25;
constexpr std::uint32_t b_offset(unsigned v) {
    return v << 26;
}

// A display over its own video memory, palette and OAM, reached through the I/O space.
struct DisplayTest : ::testing::Test {
    DisplayTest() {
        vram.attach(io);
        display.attach(io);
        io.write(Display::powcnt1_address, 2, 0x8003);  // engine A on the top screen
    }

    void vramcnt(unsigned bank, std::uint8_t value) { io.write(0x04000240 + bank, 1, value); }
    // Colour 0 of the engine's 1024-byte palette half, stored low byte first.
    void backdrop(unsigned engine, std::uint16_t colour) {
        palette[engine * 1024] = static_cast<std::uint8_t>(colour);
        palette[engine * 1024 + 1] = static_cast<std::uint8_t>(colour >> 8);
    }
    // Each 32-bit write fills two halfwords, so i steps by 2 over the bank's 65536 halfwords.
    void fill_bank(unsigned bank, std::uint16_t value) {
        for (std::uint32_t i = 0; i < kBankHalfwords; i += 2)
            vram.write(kLcd + bank * kBankSize + i * 2, 4, value | std::uint32_t{value} << 16);
    }
    std::uint16_t bank_halfword(unsigned bank, std::uint32_t index) {
        return static_cast<std::uint16_t>(vram.peek(kLcd + bank * kBankSize + index * 2, 2));
    }
    std::uint32_t count_changed(unsigned bank) {
        std::uint32_t changed = 0;
        for (std::uint32_t i = 0; i < kBankHalfwords; ++i)
            changed += bank_halfword(bank, i) != kSentinel;
        return changed;
    }
    // One frame as the line timing drives it; answers the last line after which DISPCAPCNT
    // bit 31 was still set.
    std::optional<unsigned> frame() {
        std::optional<unsigned> last_enabled;
        for (unsigned line = 0; line < 263; ++line) {
            display.line_start(line);
            if (line == 192) display.frame_end();
            if (line >= 192) continue;
            display.line_hblank(line);
            if (display.dispcapcnt() & Display::capture_enable) last_enabled = line;
        }
        return last_enabled;
    }
    std::uint32_t screen_pixel(unsigned screen) { return display.picture(screen)[0]; }

    Arm9Io io;
    VideoMemory vram;
    std::array<std::uint8_t, 2048> palette{};
    std::array<std::uint8_t, 2048> oam{};
    Display display{vram, palette, oam};
};

TEST_F(DisplayTest, RegistersKeepTheirMasksAndPowcnt1PlacesTheEngines) {
    io.write(Display::dispcapcnt_address, 4, 0xFFFFFFFF);
    // Masked bits read back as 0 however the register was written.
    EXPECT_EQ(io.read(Display::dispcapcnt_address, 4), 0xEF3F1F1Fu);
    io.write(Display::dispcapcnt_address, 4, 0);
    io.write(Display::powcnt1_address, 2, 0xFFFF);
    EXPECT_EQ(io.read(Display::powcnt1_address, 2), 0x820Fu);

    // Engine A shows its red backdrop, engine B white.
    io.write(0x04000000, 4, kLayers);
    backdrop(0, 0x001F);
    EXPECT_EQ(screen_pixel(0), white_pixel) << "pictures start white";
    struct Case {
        std::uint16_t powcnt1;
        std::uint32_t top, bottom;
    } cases[] = {{0x8000, pixel_from_colour(0x001F), white_pixel},
                 {0x0000, white_pixel, pixel_from_colour(0x001F)}};
    for (const Case& c : cases) {
        io.write(Display::powcnt1_address, 2, c.powcnt1);
        frame();
        EXPECT_EQ(screen_pixel(0), c.top) << "POWCNT1 0x" << std::hex << c.powcnt1;
        EXPECT_EQ(screen_pixel(1), c.bottom) << "POWCNT1 0x" << std::hex << c.powcnt1;
    }
    // Only the two frames of the loop are counted.
    EXPECT_EQ(display.counters().frames, 2u);
}

TEST_F(DisplayTest, CapturesWriteWhatTheirSourcesSizesAndOffsetsSay) {
    // Worked example for "8/8 of red and green": red (31 * 8 + 0 * 8) >> 4 = 15 and green the
    // same, giving 15 | 15 << 5 = 0x1EF, plus bit 15, which is 0x81EF. A size of 3 writes 256 *
    // 192 = 49152 halfwords.
    struct Case {
        const char* what;
        std::uint32_t dispcapcnt;
        std::uint16_t a, b;  // engine A's backdrop and source B's bank content
        std::uint32_t written;
        std::uint32_t at;  // a halfword written with `value`
        std::uint16_t value;
        unsigned last_line;  // the last line with bit 31 still set
    } cases[] = {
        {"source A 256x192", capture(0, 3, 2), 0x7FFF, 0, 49152, 49151, 0xFFFF, 190},
        {"source A 128x128", capture(0, 0, 2), 0x0123, 0, 16384, 127 * 128, 0x8123, 126},
        {"source A 256x64", capture(0, 1, 2), 0x0123, 0, 16384, 0, 0x8123, 62},
        {"source B as stored", capture(1, 2, 2) | b_offset(1), 0, 0x5555, 32768, 0, 0x5555, 126},
        {"white + white at 16/16", capture(2, 3, 2) | eva(16) | evb(16), 0x7FFF, 0x7FFF, 49152, 0,
         0xFFFF, 190},
        {"EVA 20 acts as 16", capture(2, 3, 2) | eva(20), 0x0421, 0x7FFF, 49152, 0, 0x8421, 190},
        {"8/8 of red and green", capture(3, 3, 2) | eva(8) | evb(8), 0x001F, 0x03E0, 49152, 0,
         0x81EF, 190},
        {"the 3D alone without a 3D picture", capture(0, 3, 2) | only_3d, 0x7FFF, 0, 49152, 0,
         0x8000, 190},
        {"source B from main memory", capture(1, 3, 2) | from_memory, 0x0123, 0x5555, 0, 0,
         kSentinel, 190},
        {"a blend with source B from main memory", capture(2, 3, 2) | from_memory, 0x0123, 0, 0, 0,
         kSentinel, 190},
    };
    // Banks A, B and C go into the LCD window: B feeds source B, C takes the capture, and A must
    // stay untouched.
    for (unsigned bank = 0; bank < 3; ++bank) vramcnt(bank, 0x80);
    io.write(0x04000000, 4, kLayers | kSourceBBank);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        backdrop(0, c.a);
        fill_bank(1, c.b);
        fill_bank(2, kSentinel);
        fill_bank(0, kSentinel);
        // Block counter of bank C, which starts 0x40000 bytes into storage, read before the
        // capture to show its writes pass through VideoMemory.
        const auto counters = vram.change_counter(0x40000 / VideoMemory::block_size);
        io.write(Display::dispcapcnt_address, 4, c.dispcapcnt);
        EXPECT_EQ(frame(), c.last_line);
        // Only the enable bit clears when the capture ends; the other fields stay as written.
        EXPECT_EQ(display.dispcapcnt(), c.dispcapcnt & ~Display::capture_enable);
        EXPECT_EQ(count_changed(2), c.written);
        EXPECT_EQ(bank_halfword(2, c.at), c.value);
        EXPECT_EQ(count_changed(0), 0u) << "another bank changed";
        if (c.written != 0) {
            EXPECT_NE(vram.change_counter(0x40000 / VideoMemory::block_size), counters)
                << "capture writes go through video memory";
        }
        // A second frame without a new enable captures nothing.
        fill_bank(2, kSentinel);
        // The enable bit is already clear, so this frame reports no line and writes nothing.
        EXPECT_EQ(frame(), std::nullopt);
        EXPECT_EQ(count_changed(2), 0u);
    }
    // Every case counts, the two from main memory included.
    EXPECT_EQ(display.counters().captures, std::size(cases));
    // Two main-memory cases times 192 lines each.
    EXPECT_EQ(display.not_done().at("a capture from the display fed from main memory"), 2u * 192);
}

TEST_F(DisplayTest, OffsetThreeWrapsToTheBanksStart) {
    vramcnt(2, 0x80);
    io.write(0x04000000, 4, kLayers);
    backdrop(0, 0x0123);
    fill_bank(2, kSentinel);
    io.write(Display::dispcapcnt_address, 4, capture(0, 3, 2, 3));
    frame();
    EXPECT_EQ(bank_halfword(2, 0xC000), 0x8123) << "line 0 starts at the offset";
    EXPECT_EQ(bank_halfword(2, 0x7FFF), 0x8123) << "line 191 ends below it";
    EXPECT_EQ(bank_halfword(2, 0x8000), kSentinel);
}

TEST_F(DisplayTest, ABankOutsideTheLcdWindowTakesNoCapture) {
    vramcnt(2, 0x84);  // bank C as engine B's backgrounds
    io.write(0x04000000, 4, kLayers);
    backdrop(0, 0x7FFF);
    // A byte-for-byte copy of all storage, compared after the frame.
    const std::vector<std::uint8_t> before(vram.storage(),
                                           vram.storage() + VideoMemory::storage_size);
    io.write(Display::dispcapcnt_address, 4, capture(2, 3, 2) | eva(16) | evb(16));
    // The enable bit still clears on the usual line even though nothing is written.
    EXPECT_EQ(frame(), 190u);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), vram.storage()));
    EXPECT_EQ(bank_halfword(2, 0), 0) << "an unmapped bank reads 0";
}

TEST_F(DisplayTest, DisplayModeAndBrightnessLeaveSourceAAsComposed) {
    vramcnt(1, 0x80);
    vramcnt(2, 0x80);
    fill_bank(1, 0x7C00);
    // Bank B shown directly, darkened to black; the capture still takes the layers.
    io.write(0x04000000, 4, (2u << 16) | kSourceBBank);
    io.write(0x0400006C, 2, 0x8010);
    backdrop(0, 0x001F);
    io.write(Display::dispcapcnt_address, 4, capture(0, 3, 2));
    frame();
    // The capture takes the composed layers, which is the red backdrop, not what the screen shows.
    EXPECT_EQ(bank_halfword(2, 100), 0x801F);
    EXPECT_EQ(screen_pixel(0), 0u);
}

TEST_F(DisplayTest, TheRenderersPictureIsDrawnOncePerSwapAndCaptured) {
    std::uint64_t swaps = 1;
    unsigned draws = 0;
    std::vector<std::uint32_t> picture(256 * 192);
    for (std::size_t i = 0; i < picture.size(); ++i) {
        // Opaque 3D pixels: the colour's channels from the position, alpha 31.
        const auto colour = static_cast<std::uint32_t>((i % 32) | ((i / 256) % 32) << 10);
        picture[i] = pixel_from_colour(colour) | 31u << 18;
    }
    // Hooks: the swap count, a draw request, the finished picture, and an empty last hook.
    display.connect_3d({[&swaps] { return swaps; },
                        [&draws] { ++draws; },
                        [&picture] { return std::span<const std::uint32_t>(picture); },
                        {}});
    vramcnt(2, 0x80);
    io.write(0x04000000, 4, kLayers | 1u << 3 | 1u << 8);  // BG0 is the 3D layer
    io.write(Display::dispcapcnt_address, 4, capture(0, 3, 2) | only_3d);
    frame();
    // The swap count is still 1 in the second frame, so no second draw is asked for.
    frame();
    EXPECT_EQ(draws, 1u);
    EXPECT_EQ(bank_halfword(2, 5), 0x8005);
    EXPECT_EQ(bank_halfword(2, 3 * 256 + 7), 0x8000 | 7 | 3 << 10);
    EXPECT_EQ(display.picture(0)[3 * 256 + 7], picture[3 * 256 + 7] & 0x3FFFF)
        << "engine A shows it as BG0";
    // A new swap count makes the next frame draw again.
    swaps = 2;
    frame();
    EXPECT_EQ(draws, 2u);
    EXPECT_EQ(display.counters().frames_3d_drawn, 2u);
}

TEST_F(DisplayTest, WithoutTheWidescreenHudEngineAHasNoPlan) {
    // A shift of 0 leaves engine A without a plan, and every packed word is 0.
    display.set_hud_shift(0);
    frame();
    EXPECT_FALSE(display.hud_plan().in_force());
    for (std::uint32_t word : display.packed_hud_plan()) EXPECT_EQ(word, 0u);
}

}  // namespace
}  // namespace orvane::nds
