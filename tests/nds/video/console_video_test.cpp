#include <gtest/gtest.h>

#include "base/bytes.h"
#include "nds/console.h"
#include "nds/video/display_engine.h"

namespace orvane::nds {
namespace {

constexpr std::uint32_t kBranchSelf = 0xEAFFFFFE;  // b .

Program idle_program() {
    Program program;
    program.load = 0x02000000;
    program.entry = 0x02000000;
    program.arm9.resize(4);
    write_le32(program.arm9.data(), kBranchSelf);
    return program;
}

// An HBlank DMA that copies one colour a line into engine A's backdrop: each line is drawn
// before its own HBlank DMA runs, so line y shows the colour the DMA of line y - 1 wrote.
TEST(ConsoleVideo, EachLineIsDrawnBeforeItsHBlankDma) {
    const Program program = idle_program();
    Console console(program, nullptr);
    ASSERT_TRUE(console.boot().ok());
    constexpr std::uint32_t table = 0x02100000;
    for (std::uint32_t line = 0; line < 192; ++line) {
        console.bus().write16(table + 2 * line, 0x0400 + line);
    }
    console.bus().write16(0x05000000, 0x7FFF);
    console.bus().write16(0x05000400, 0x001F);  // engine B's backdrop
    console.io().write(0x04000000, 4, 1u << 16);
    console.io().write(0x04001000, 4, 1u << 16);
    console.io().write(0x040000B0, 4, table);
    console.io().write(0x040000B4, 4, 0x05000000);
    // Enabled, HBlank start, repeat, fixed destination, one halfword.
    console.io().write(0x040000B8, 4, 0x92400001);

    EXPECT_EQ(console.run(0, 1).kind, StopReason::kFramesDone);
    const auto top = console.display_engine(0).picture();
    EXPECT_EQ(top[0], pixel_from_colour(0x7FFF));
    for (unsigned line = 1; line < 192; ++line) {
        ASSERT_EQ(top[line * 256 + 17], pixel_from_colour(0x0400 + line - 1)) << line;
    }
    EXPECT_EQ(console.display_engine(1).picture()[191 * 256 + 255], pixel_from_colour(0x001F));
    EXPECT_TRUE(console.display_engine(0).not_done().empty());
}

TEST(ConsoleVideo, VideoMemoryAndEngineRegistersAreInTheIoSpace) {
    const Program program = idle_program();
    Console console(program, nullptr);
    ASSERT_TRUE(console.boot().ok());
    console.bus().write8(0x04000240, 0x81);  // VRAMCNT_A: engine A backgrounds
    console.bus().write32(0x06000010, 0xCAFEF00D);
    EXPECT_EQ(console.bus().read32(0x06000010), 0xCAFEF00Du);
    EXPECT_EQ(console.bus().read8(0x04000240), 0u);
    console.bus().write16(0x04001052, 0xFFFF);  // engine B's BLDALPHA
    EXPECT_EQ(console.bus().read16(0x04001052), 0x1F1Fu);
    EXPECT_EQ(console.display_engine(1).registers().bldalpha, 0x1F1F);
}

}  // namespace
}  // namespace orvane::nds
