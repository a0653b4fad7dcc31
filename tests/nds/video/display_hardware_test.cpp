// The display's side of the graphics hardware's 2D renderer: who draws each engine, the line
// records with their palette and OAM copies, and the mirror of video memory with the pieces
// that change while the lines are drawn.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "nds/arm9_io.h"
#include "nds/video/display.h"

namespace orvane::nds {
namespace {

constexpr std::uint32_t kLayers = 1u << 16;
constexpr std::uint32_t kBgA = 0x06000000;

// A display whose 3D and 2D are asked of the graphics hardware, with a scene always built.
struct HardwareDisplay {
    HardwareDisplay() {
        vram.attach(io);
        display.attach(io);
        io.write(Display::powcnt1_address, 2, 0x8003);
        display.connect_3d({[] { return std::uint64_t{1}; }, [] {},
                            [this] { return std::span<const std::uint32_t>(scene); },
                            [this](bool) -> const GeometryEngine::Frame& { return frame_3d; }});
        display.connect_graphics_hardware_3d({[this](const GeometryEngine::Frame&) {
            ++builds;
            return true;
        }});
        display.set_graphics_hardware_3d(true);
        display.set_graphics_hardware_2d(true, false);
        io.write(0x04000240, 1, 0x81);  // bank A: engine A's backgrounds
        io.write(0x04000242, 1, 0x84);  // bank C: engine B's backgrounds
    }

    // One frame; `at_line` runs before each visible line is drawn.
    void frame(const std::function<void(unsigned)>& at_line = {}) {
        for (unsigned line = 0; line < 263; ++line) {
            display.line_start(line);
            if (line == 192) display.frame_end();
            if (line >= 192) continue;
            if (at_line) at_line(line);
            display.line_hblank(line);
        }
    }
    void reg(std::uint32_t address, unsigned width, std::uint32_t value) {
        io.write(address, width, value);
    }

    Arm9Io io;
    VideoMemory vram;
    std::array<std::uint8_t, 2048> palette{};
    std::array<std::uint8_t, 2048> oam{};
    Display display{vram, palette, oam};
    std::vector<std::uint32_t> scene = std::vector<std::uint32_t>(256 * 192);
    GeometryEngine::Frame frame_3d;
    unsigned builds = 0;
};

struct DisplayHardwareTest : ::testing::Test, HardwareDisplay {};

TEST_F(DisplayHardwareTest, LineRecordsHoldTheRegistersOfTheirLine) {
    reg(0x04000000, 4, kLayers | 2 | 1u << 10 | 1u << 13);  // mode 2, BG2, window 0
    reg(0x0400000C, 2, 0x4321);                             // BG2CNT
    reg(0x04000014, 2, 0x0105);                             // BG1HOFS
    reg(0x04000016, 2, 0x0033);                             // BG1VOFS
    reg(0x04000020, 4, 0x00200100);                         // BG2 PA 0x100, PB 0x20
    reg(0x04000024, 4, 0xFF000010);                         // BG2 PC 0x10, PD -0x100
    reg(0x04000028, 4, 0x00001000);                         // BG2X
    reg(0x0400002C, 4, 0x0FFFFF00);                         // BG2Y: -0x100
    reg(0x04000040, 2, 0x3210);                             // WIN0H: left 0x32, right 0x10
    reg(0x04000044, 2, 0x0040);                             // WIN0V: lines 0-63
    reg(0x04000048, 4, 0x00211F3F);                         // WININ, WINOUT
    reg(0x04000050, 4, 0x0A050441);                         // BLDCNT, BLDALPHA
    reg(0x04000054, 2, 20);                                 // BLDY: 16
    reg(0x0400006C, 2, 0x8007);
    frame([this](unsigned line) {
        if (line == 100) reg(0x04000014, 2, 0x0007);
    });

    const Graphics2dPackage& a = display.package_2d(0);
    ASSERT_TRUE(a.used);
    namespace lr = line_record;
    const LineRecord& first = a.lines[0];
    EXPECT_EQ(first[lr::dispcnt], kLayers | 2 | 1u << 10 | 1u << 13);
    EXPECT_EQ(first[lr::bgcnt + 1], 0x4321u);
    EXPECT_EQ(first[lr::scroll + 1], 0x00330105u);
    EXPECT_EQ(first[lr::matrix], 0x00200100u);
    EXPECT_EQ(first[lr::matrix + 1], 0xFF000010u);
    EXPECT_EQ(first[lr::reference], 0x1000u);
    EXPECT_EQ(first[lr::reference + 1], 0xFFFFFF00u);
    EXPECT_EQ(first[lr::window_edges], 0x1032u);
    EXPECT_EQ(first[lr::window_flags],
              lr::window0_active | lr::window0_wraps | lr::three_d_elsewhere);
    EXPECT_EQ(first[lr::window_inside], 0x00211F3Fu);
    EXPECT_EQ(first[lr::blend], 0x0A050441u);
    EXPECT_EQ(first[lr::brightness], 0x80070010u);
    // The reference point advances by PB and PD a line; the scroll changed from line 100.
    EXPECT_EQ(a.lines[10][lr::reference], 0x1000u + 10 * 0x20);
    EXPECT_EQ(a.lines[10][lr::reference + 1], static_cast<std::uint32_t>(-0x100 - 10 * 0x100));
    EXPECT_EQ(a.lines[99][lr::scroll + 1], 0x00330105u);
    EXPECT_EQ(a.lines[100][lr::scroll + 1], 0x00330007u);
    EXPECT_EQ(a.lines[63][lr::window_flags] & lr::window0_active, lr::window0_active);
    EXPECT_EQ(a.lines[64][lr::window_flags] & lr::window0_active, 0u);
    EXPECT_EQ(a.lines[1][lr::consumer], 0u);
    EXPECT_TRUE(display.package_2d(1).used);
    EXPECT_EQ(display.screen_record(0).kind, ScreenRecord::kCompose3d);
    EXPECT_EQ(display.screen_record(0).master_bright, 0x8007);
    EXPECT_EQ(builds, 1u);
}

TEST_F(DisplayHardwareTest, PaletteAndOamCopiesAreMadeWhenTheyChange) {
    frame([this](unsigned line) {
        if (line == 50) palette[2] = 0x1F;          // engine A's palette
        if (line == 120) palette[1024 + 2] = 0x1F;  // engine B's
        if (line == 70) oam[1024 + 8] = 0x44;
    });
    const Graphics2dPackage& a = display.package_2d(0);
    const Graphics2dPackage& b = display.package_2d(1);
    namespace lr = line_record;
    ASSERT_EQ(a.palettes.size(), 2u);
    EXPECT_EQ(a.oams.size(), 1u);
    EXPECT_EQ(a.palettes[1][2], 0x1F);
    EXPECT_EQ(a.lines[49][lr::palette_copy], 0u);
    EXPECT_EQ(a.lines[50][lr::palette_copy], 1u);
    EXPECT_EQ(b.palettes.size(), 2u);
    EXPECT_EQ(b.lines[120][lr::palette_copy], 1u);
    ASSERT_EQ(b.oams.size(), 2u);
    EXPECT_EQ(b.oams[1][8], 0x44);
    EXPECT_EQ(b.lines[69][lr::oam_copy], 0u);
    EXPECT_EQ(b.lines[70][lr::oam_copy], 1u);

    // The next frame starts from the palettes as they stand.
    frame();
    EXPECT_EQ(display.package_2d(0).palettes.size(), 1u);
    EXPECT_EQ(display.package_2d(0).palettes[0][2], 0x1F);
}

TEST_F(DisplayHardwareTest, TheMirrorKeepsTheFrameStartAndListsChangedPiecesWithTheirLine) {
    vram.write(kBgA + 0x300, 4, 0x11111111);
    frame();
    const VramMirror& mirror = display.vram_mirror();
    ASSERT_EQ(mirror.start.size(), VideoMemory::storage_size);
    EXPECT_EQ(mirror.start[0x300], 0x11);
    EXPECT_TRUE(mirror.changes.empty());
    EXPECT_EQ(mirror.pages.backgrounds_a[0], 0) << "bank A starts the storage";
    EXPECT_EQ(mirror.pages.backgrounds_a[8], VramMirror::unmapped);
    EXPECT_EQ(mirror.pages.backgrounds_b[0], 0x40000 / 0x2000) << "bank C";

    frame([this](unsigned line) {
        if (line == 20) vram.write(kBgA + 0x304, 4, 0x22222222);
        if (line == 30) vram.write(kBgA + 0x304, 4, 0x33333333);
        if (line == 40) vram.write(kBgA + 0x10, 2, 0x4444);
    });
    EXPECT_EQ(mirror.start[0x304], 0x00) << "the frame's start";
    ASSERT_EQ(mirror.changes.size(), 3u);
    EXPECT_EQ(mirror.changes[0].piece, 0u);
    EXPECT_EQ(mirror.changes[0].line, 40u);
    EXPECT_EQ(mirror.changes[0].data[0x10], 0x44);
    EXPECT_EQ(mirror.changes[1].piece, 3u);
    EXPECT_EQ(mirror.changes[1].line, 20u);
    EXPECT_EQ(mirror.changes[1].data[4], 0x22);
    EXPECT_EQ(mirror.changes[2].line, 30u);
    EXPECT_EQ(mirror.changes[2].data[4], 0x33);

    frame();
    EXPECT_EQ(mirror.start[0x304], 0x33);
    EXPECT_EQ(mirror.start[0x10], 0x44);
    EXPECT_TRUE(mirror.changes.empty());
}

TEST_F(DisplayHardwareTest, ChangesBeyondTheListAreCountedAsNotDone) {
    unsigned value = 0;
    frame([&](unsigned) {
        ++value;
        for (std::uint32_t piece = 0; piece < 64; ++piece) vram.write(kBgA + piece * 256, 1, value);
    });
    EXPECT_EQ(display.vram_mirror().changes.size(), VramMirror::max_changes);
    const auto& not_done = display.not_done();
    auto found = not_done.find(
        "video memory changed while the lines were drawn, beyond what the graphics hardware is "
        "given (blocks)");
    ASSERT_NE(found, not_done.end());
    EXPECT_EQ(found->second, 192u - 8192u / 64u);
}

TEST(DisplayHardware, TheProcessorDrawsWhatTheGraphicsHardwareCannot) {
    struct Case {
        const char* name;
        std::function<void(HardwareDisplay&)> arrange;
        bool a, b;
    };
    const Case cases[] = {
        {"everything on the graphics hardware", [](HardwareDisplay&) {}, true, true},
        {"2D not wanted",
         [](HardwareDisplay& t) { t.display.set_graphics_hardware_2d(false, false); }, false,
         false},
        {"3D by the processor",
         [](HardwareDisplay& t) { t.display.set_graphics_hardware_3d(true, "lost"); }, false,
         false},
        {"two banks on one background page", [](HardwareDisplay& t) { t.reg(0x04000241, 1, 0x81); },
         false, false},
        {"a capture this frame",
         [](HardwareDisplay& t) {
             t.reg(0x04000243, 1, 0x80);
             t.reg(Display::dispcapcnt_address, 4, Display::capture_enable | 3u << 20 | 3u << 16);
         },
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HardwareDisplay t;
        c.arrange(t);
        t.frame();
        EXPECT_EQ(t.display.engine_on_graphics_hardware(0), c.a);
        EXPECT_EQ(t.display.engine_on_graphics_hardware(1), c.b);
        EXPECT_EQ(t.display.package_2d(0).used, c.a);
    }
}

TEST_F(DisplayHardwareTest, TheCheckModeDrawsOnBothAndTheReferencePointsAdvanceOnce) {
    display.set_graphics_hardware_2d(true, true);
    reg(0x04000000, 4, kLayers | 2 | 1u << 10);
    reg(0x04000020, 4, 0x00100100);  // PB 0x10
    std::uint32_t red = 0x001F;
    palette[0] = static_cast<std::uint8_t>(red);
    frame();
    const Graphics2dPackage& a = display.package_2d(0);
    ASSERT_TRUE(a.used);
    EXPECT_EQ(a.lines[191][line_record::reference], 191u * 0x10);
    EXPECT_EQ(display.picture(0)[0], pixel_from_colour(red)) << "drawn by the processor";
    EXPECT_EQ(display.engine(0).registers().internal_x[0], 192 * 0x10);
}

}  // namespace
}  // namespace orvane::nds

namespace orvane::nds {
namespace {

// 3D on the graphics hardware, captured by the processor into bank C and shown the next frame
// by engine B as a direct-colour bitmap: the capture is marked by its frame, kept in a slot and
// recognised on engine B's screen until the bank is written over.
TEST_F(DisplayHardwareTest, ATrackedCaptureIsMarkedKeptAndRecognisedWhereItIsShown) {
    for (std::size_t i = 0; i < scene.size(); ++i)
        scene[i] = pixel_from_colour(static_cast<std::uint32_t>(i * 37) & 0x7FFF) | 31u << 18;
    reg(0x04000000, 4, kLayers | 1u << 3 | 1u << 8);  // engine A: BG0 is the 3D
    reg(0x04000242, 1, 0x80);                         // bank C in the LCD window
    reg(Display::dispcapcnt_address, 4, Display::capture_enable | 3u << 20 | 2u << 16);
    frame();
    ASSERT_TRUE(display.tracked_capture().active);
    EXPECT_EQ(display.tracked_capture().stamp, 1u);
    EXPECT_FALSE(display.engine_on_graphics_hardware(0)) << "a capture this frame";
    // Frame count 0: bit 0 of 1 flips the lowest bit of red.
    const std::uint16_t colour = (7 * 256 + 3) * 37 & 0x7FFF;
    EXPECT_EQ(vram.peek(0x06840000 + (7 * 256 + 3) * 2, 2), 0x8000u | (colour ^ 1));
    EXPECT_EQ(display.tracked_composed()[7 * 256 + 3] & 0xFF000000, 0x80000000u);
    const CaptureSlot* slot = nullptr;
    for (unsigned i = 0; i < Display::capture_slots; ++i)
        if (display.capture_slot(i).stamp == 1) slot = &display.capture_slot(i);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->bank, 2u);
    EXPECT_EQ(slot->picture[7 * 256 + 3], static_cast<std::int32_t>(pixel_from_colour(colour ^ 1)));
    EXPECT_EQ(slot->picture[200 * 256], -1) << "below the capture";

    // Engine B shows bank C as a 256 x 256 direct-colour bitmap, one row down.
    reg(0x04000242, 1, 0x84);
    reg(0x04001000, 4, kLayers | 5 | 1u << 11);
    reg(0x0400100E, 2, 0x4000 | 0x80 | 0x04);
    reg(0x04001030, 2, 0x100);
    reg(0x04001036, 2, 0x100);
    reg(0x0400103C, 4, 0x100);
    frame();
    const ScreenRecord& record = display.screen_record(1);
    EXPECT_EQ(record.kind, ScreenRecord::kCapture);
    EXPECT_EQ(record.capture_stamp, 1u);
    EXPECT_EQ(record.lines[5].valid, 1);
    EXPECT_EQ(record.lines[5].y, 6 * 256);
    EXPECT_EQ(record.lines[5].pa, 0x100);
    EXPECT_FALSE(display.engine_on_graphics_hardware(1)) << "a capture is recent";
    const std::uint32_t shown = display.picture(1)[6 * 256 + 3];
    EXPECT_EQ(shown, pixel_from_colour(colour ^ 1) | 1u << 23);
    EXPECT_EQ(display.picture(1)[191 * 256] & 1u << 23, 0u) << "row 192 was never captured";

    // With the 3D back on the processor, the picture is shown as drawn.
    display.set_graphics_hardware_3d(true, "lost");
    frame();
    EXPECT_EQ(display.screen_record(1).kind, ScreenRecord::kDrawn);
    EXPECT_EQ(display.picture(1)[6 * 256 + 3], pixel_from_colour(colour ^ 1));
    display.set_graphics_hardware_3d(true);

    // Written over, the capture is no longer recognised.
    vram.write(0x06200000, 4, 0x12345678);
    for (std::uint32_t i = 0; i < 0x20000; i += 4 * 61) vram.write(0x06200000 + i, 4, 0x80008000);
    frame();
    EXPECT_EQ(display.screen_record(1).kind, ScreenRecord::kDrawn);
}

// A tracked capture takes the processor's picture of the last swap, even when frames without a
// capture came between, and marks only what the 3D drew: where it drew nothing (alpha 0) the
// capture holds what the hardware writes.
TEST_F(DisplayHardwareTest, ATrackedCaptureTakesTheLastSwapsPictureAndMarksWhatTheThreeDDrew) {
    const std::uint16_t drawn = 0x1234;
    for (unsigned y = 0; y < 192; ++y) {
        for (unsigned x = 0; x < 256; ++x)
            scene[y * 256 + x] = x < 128 ? pixel_from_colour(drawn) | 31u << 18 : 0;
    }
    reg(0x04000242, 1, 0x80);  // banks C and D in the LCD window
    reg(0x04000243, 1, 0x80);
    constexpr std::uint32_t k3dAlone = 1u << 24;
    const std::uint32_t into_c = Display::capture_enable | 3u << 20 | 2u << 16;
    auto captured = [&](unsigned x) { return vram.peek(0x06840000 + (9 * 256 + x) * 2, 2); };

    reg(Display::dispcapcnt_address, 4, Display::capture_enable | k3dAlone | 3u << 20 | 3u << 16);
    frame();
    frame();  // nothing captured, and no new swap since
    reg(Display::dispcapcnt_address, 4, into_c | k3dAlone);
    frame();
    ASSERT_TRUE(display.tracked_capture().active);
    // Frame count 2: n = 3 flips the lowest bits of red and green.
    EXPECT_EQ(captured(5), 0x8000u | (drawn ^ 0x21));
    EXPECT_EQ(captured(200), 0x8000u) << "no 3D drawn there";

    // Engine A's layers with BG0 the 3D in front of the backdrop (colour 0).
    reg(0x04000000, 4, kLayers | 1u << 3 | 1u << 8);
    reg(Display::dispcapcnt_address, 4, into_c);
    frame();
    EXPECT_EQ(captured(5), 0x8000u | (drawn ^ 0x400));  // n = 4: blue
    EXPECT_EQ(captured(200), 0x8000u) << "the backdrop, unmarked";
    EXPECT_EQ(display.counters().frames_3d_drawn, 1u) << "the one swap is drawn once";
}

TEST_F(DisplayHardwareTest, FramesAskedOfTheGraphicsHardwareAreCountedByWhoDrewThem) {
    frame();
    display.set_graphics_hardware_3d(true, "the graphics device was lost");
    frame();
    frame();
    display.set_graphics_hardware_3d(false);
    frame();
    EXPECT_EQ(display.counters().frames_3d_graphics_hardware, 1u);
    EXPECT_EQ(display.counters().frames_3d_processor_instead, 2u);
    const std::map<std::string, std::uint64_t> reasons{{"the graphics device was lost", 2}};
    EXPECT_EQ(display.reasons_3d(), reasons);
    EXPECT_EQ(display.counters().frames_3d_drawn, 1u) << "the processor drew the one swap once";
}

TEST_F(DisplayHardwareTest, AKeptCaptureKeepsTheEnginesOnTheProcessorForThreeFrames) {
    reg(0x04000243, 1, 0x80);  // bank D in the LCD window
    reg(Display::dispcapcnt_address, 4, Display::capture_enable | 3u << 20 | 3u << 16);
    std::vector<bool> engine_b;
    for (unsigned n = 0; n < 5; ++n) {
        frame();
        engine_b.push_back(display.engine_on_graphics_hardware(1));
    }
    EXPECT_EQ(engine_b, (std::vector<bool>{true, false, false, false, true}));
}

TEST_F(DisplayHardwareTest, ACaptureFromMainMemoryIsNotTracked) {
    reg(0x04000242, 1, 0x80);
    reg(Display::dispcapcnt_address, 4,
        Display::capture_enable | 1u << 29 | 1u << 25 | 3u << 20 | 2u << 16);
    frame();
    EXPECT_FALSE(display.tracked_capture().active);
}

}  // namespace
}  // namespace orvane::nds
