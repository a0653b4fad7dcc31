#pragma once

#include <cstdint>
#include <vector>

#include "game/guest_memory.h"

namespace orvane::app {

// DS buttons by bit of the button mask.
namespace button {
inline constexpr std::uint32_t kA = 1u << 0;
inline constexpr std::uint32_t kB = 1u << 1;
inline constexpr std::uint32_t kSelect = 1u << 2;
inline constexpr std::uint32_t kStart = 1u << 3;
inline constexpr std::uint32_t kRight = 1u << 4;
inline constexpr std::uint32_t kLeft = 1u << 5;
inline constexpr std::uint32_t kUp = 1u << 6;
inline constexpr std::uint32_t kDown = 1u << 7;
inline constexpr std::uint32_t kR = 1u << 8;
inline constexpr std::uint32_t kL = 1u << 9;
inline constexpr std::uint32_t kX = 1u << 10;
inline constexpr std::uint32_t kY = 1u << 11;
inline constexpr std::uint32_t kDirections = kRight | kLeft | kUp | kDown;
}  // namespace button

// What the game-specific controls see of one frame's input.
struct InputState {
    std::uint32_t buttons = 0;
    std::int32_t stick_x = 0;  // -32768..32767, right positive
    std::int32_t stick_y = 0;  // down positive
    std::uint32_t stick_dpad = 0;
    bool touching = false;
    bool analog_walking = false;
};

// The d-pad bits of a stick pushed at least half way.
std::uint32_t stick_to_dpad(std::int32_t x, std::int32_t y);

// Lets the left stick walk on the field in any direction: while the game's field object takes
// them, each frame writes a target point and a speed into it; when the game does not take them
// (another scene, a menu, another game), the stick is the d-pad.
class AnalogWalk {
public:
    enum State : std::uint32_t { kIdle = 0, kStarting = 1, kWalking = 2, kStickIsDpad = 3 };

    // The buttons to pass to the game.
    std::uint32_t step(const InputState& input, game::GuestMemory& memory);

    std::uint32_t state() const { return state_; }

private:
    // The field object and the area its orders are relative to, when the game is where the
    // walk knows it.
    struct Place {
        std::uint32_t object = 0;
        std::uint32_t reference = 0;
    };
    static bool find_place(game::GuestMemory& memory, Place& place);

    void enter(std::uint32_t state);
    void stop(game::GuestMemory& memory, bool valid, std::uint32_t object);
    std::uint32_t order(const InputState& input, double strength, double dx, double dy,
                        const Place& place, game::GuestMemory& memory);
    std::uint32_t probe(const InputState& input, const Place& place, game::GuestMemory& memory);

    std::uint32_t state_ = kIdle;
    std::uint32_t frames_in_state_ = 0;
    std::uint32_t idle_frames_ = 0;
    std::uint32_t order_object_ = 0;
    std::uint32_t order_value_ = 0;
    bool moving_ = false;
    std::uint32_t moved_object_ = 0;
};

// Lets a newly pressed Start skip a new game's opening up to the title: the opening object is
// found by its state word and its ticking counter, set to its last state, and A pressed twice.
class SkipOpening {
public:
    enum Phase : std::uint32_t { kIdle = 0, kSearching = 1, kSkipping = 2 };

    struct Candidate {
        std::uint32_t address = 0;
        std::uint32_t pointer = 0;
        std::uint32_t counter = 0;
    };

    // The buttons to pass to the game.
    std::uint32_t step(std::uint32_t buttons, bool enabled, game::GuestMemory& memory);

    std::uint32_t phase() const { return phase_; }
    std::uint32_t withheld() const { return withheld_; }

    // Every opening object in main memory, in address order.
    static void search(game::GuestMemory& memory, std::vector<Candidate>& found);

private:
    std::uint32_t phase_ = kIdle;
    std::uint32_t previous_ = 0;
    std::uint32_t withheld_ = 0;
    std::uint32_t counter_ = 0;
    std::vector<Candidate> candidates_;
};

}  // namespace orvane::app
