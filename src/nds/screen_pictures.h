#pragma once

#include <array>
#include <cstdint>
#include <span>

// What the console's display hands over each frame, for the app to present.
namespace orvane::nds {

inline constexpr int kScreenWidth = 256;
inline constexpr int kScreenHeight = 192;

// The two pictures of one frame, index 0 the top screen and 1 the bottom screen: 256 x 192
// pixels each, a pixel in 18 bits (bits 0-5 red, 6-11 green, 12-17 blue). An empty picture
// shows a black screen.
struct ScreenPictures {
    std::array<std::span<const std::uint32_t>, 2> screens;
};

}  // namespace orvane::nds
