/*
 * Compares one engine's picture from the graphics hardware with the processor's, word by word. It
 * counts every picture that differs. It returns a log line only for the first `most_lines` of
 * them, so the line counter and the difference counter persist across calls.
 */
#include "app/picture_check.h"

#include <algorithm>
#include <cstdio>

namespace orvane::app {

std::optional<std::string> PictureCheck::compare(unsigned engine, std::uint64_t frame,
                                                 std::span<const std::uint32_t> hardware,
                                                 std::span<const std::uint32_t> processor) {
    const std::size_t common = std::min(hardware.size(), processor.size());
    // Pixels one picture has and the other lacks differ too.
    std::size_t pixels = std::max(hardware.size(), processor.size()) - common;
    // Sizes 4 and 6 with one unequal shared word give 2 + 1 = 3 pixels.
    for (std::size_t i = 0; i < common; ++i) pixels += hardware[i] != processor[i];
    if (pixels == 0) return std::nullopt;
    ++differences_;
    // The difference is counted even once the cap is reached; only the line is withheld.
    if (lines_ >= most_lines) return std::nullopt;
    ++lines_;
    char line[160];
    std::snprintf(line, sizeof line,
                  "the graphics hardware's 2D picture differs from the processor's: engine %c, "
                  "frame %llu, %d pixels",
                  engine == 0 ? 'A' : 'B', static_cast<unsigned long long>(frame),
                  static_cast<int>(pixels));
    return std::string(line);
}

}  // namespace orvane::app
