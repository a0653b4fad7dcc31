// The report of places not run natively as the app writes it: the runtime's places, then the
// display's account of 3D frames.
#include "app/not_native_report.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::app {
namespace {

TEST(NotNativeReport, ThePlacesThenThe3DSectionWithItsReasonsInOrder) {
    std::vector<runtime::Place> places = {{0x02001001, 4, 30, 1, true, 0x4770}};
    EXPECT_EQ(format_not_native_report(places, {}),
              runtime::format_places(places) +
                  "\n# 3D frames with the graphics hardware asked for: 0 drawn by it, 0 by the "
                  "processor\n# frames\treason the processor drew them\n");

    ThreeDFrames frames{120, 3, {{"a texture the hardware cannot show", 2}, {"fog", 1}}};
    EXPECT_EQ(format_not_native_report({}, frames),
              runtime::format_places({}) +
                  "\n# 3D frames with the graphics hardware asked for: 120 drawn by it, 3 by the "
                  "processor\n# frames\treason the processor drew them\n"
                  "2\ta texture the hardware cannot show\n1\tfog\n");
}

}  // namespace
}  // namespace orvane::app
