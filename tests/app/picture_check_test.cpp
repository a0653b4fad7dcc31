// The 2D check mode's comparison: a difference gives its line with the engine, the frame and the
// count of differing pixels, at most ten times a run; equal pictures give none.
#include "app/picture_check.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::app {
namespace {

TEST(PictureCheck, NamesTheEngineFrameAndPixelsOfADifferenceAtMostTenTimes) {
    const std::vector<std::uint32_t> processor(256 * 192, 0x3FFFF);
    std::vector<std::uint32_t> altered = processor;
    altered[0] = 0;
    altered[256 * 192 - 1] |= 1u << 31;  // a composition flag alone differs too
    altered[1000] = 0x12345;

    PictureCheck check;
    EXPECT_FALSE(check.compare(0, 1, processor, processor).has_value());
    EXPECT_EQ(check.compare(1, 7, altered, processor).value_or(""),
              "the graphics hardware's 2D picture differs from the processor's: engine B, frame 7, "
              "3 pixels");
    EXPECT_EQ(check.compare(0, 8, altered, processor).value_or(""),
              "the graphics hardware's 2D picture differs from the processor's: engine A, frame 8, "
              "3 pixels");
    unsigned lines = 2;
    for (std::uint64_t frame = 9; frame < 30; ++frame)
        lines += check.compare(0, frame, altered, processor).has_value();
    EXPECT_EQ(lines, PictureCheck::most_lines);
    EXPECT_EQ(check.differences(), 23u);
    // A picture shorter than the screen differs by the pixels it lacks.
    PictureCheck fresh;
    EXPECT_EQ(fresh.compare(0, 1, std::span(processor).first(100), processor).value_or(""),
              "the graphics hardware's 2D picture differs from the processor's: engine A, frame 1, "
              "49052 pixels");
}

}  // namespace
}  // namespace orvane::app
