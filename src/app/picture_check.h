#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orvane::app {

// The check mode of the 2D engines on the graphics hardware: the processor draws each engine
// too, and every picture the graphics hardware drew is compared with the processor's, word for
// word (colour and composition flags). A difference gives the line the game screen logs, at
// most `most_lines` times a run.
class PictureCheck {
public:
    static constexpr unsigned most_lines = 10;

    // Engine 0 (A) or 1 (B) of frame `frame`: the line to log when the pictures differ and
    // fewer than `most_lines` were given, else none.
    std::optional<std::string> compare(unsigned engine, std::uint64_t frame,
                                       std::span<const std::uint32_t> hardware,
                                       std::span<const std::uint32_t> processor);
    // Pictures found different, logged or not.
    std::uint64_t differences() const { return differences_; }

private:
    unsigned lines_ = 0;
    std::uint64_t differences_ = 0;
};

}  // namespace orvane::app
