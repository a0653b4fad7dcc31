/*
 * Game-specific input helpers that read and write the emulated game's main memory once per frame
 * and return the buttons the game should see. AnalogWalk::step finds the field object through
 * find_place. A small state machine then either writes a target point and speed into that object
 * each frame, or falls back to passing the stick's d-pad bits. Whether the game took an order is
 * judged on the next step, from the order word no longer holding the value last written, so
 * order_object_ and order_value_ carry over between calls. SkipOpening::step reacts to a fresh
 * Start press by scanning memory for a playing opening object, confirming that its counter ticks,
 * setting it done and feeding A, while withholding held buttons until they are released.
 */
#include "app/game_controls.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvane::app {

namespace {

// Main memory is the half-open range [kMainBase, kMainEnd), 4 MiB of word-aligned addresses.
constexpr std::uint32_t kMainBase = 0x02000000;
constexpr std::uint32_t kMainEnd = 0x02400000;

// The game's words, as the game lays them out.
constexpr std::uint32_t kHeaderGameCode = 0x027FFE0C;
constexpr std::uint32_t kHeaderVersionWord = 0x027FFE1C;  // the version is its byte 2
constexpr std::uint32_t kGameCode = 0x50375651;           // "QV7P"
constexpr std::uint32_t kFieldObjectPointer = 0x020792FC;
constexpr std::uint32_t kFieldObjectKind = 0x021DCFAC;
constexpr std::uint32_t kBusyWord = 0x0207DE44;
constexpr std::uint32_t kModeFlags = 0x0207BD10;
constexpr std::uint32_t kModeWord = 0x0207DDF0;
constexpr std::uint32_t kReferenceTable = 0x021ED664;

// Offsets in the field object and its reference area.
constexpr std::uint32_t kAngle = 644;
constexpr std::uint32_t kMoveState = 1228;
constexpr std::uint32_t kTargetX = 1232;
constexpr std::uint32_t kTargetZ = 1240;
constexpr std::uint32_t kOrder = 4804;
constexpr std::uint32_t kReferenceX = 92;
constexpr std::uint32_t kReferenceZ = 100;

constexpr std::uint32_t kMoveToTarget = 4;
constexpr std::uint32_t kProbeOrder = 10;
constexpr std::uint32_t kStartingFrames = 4;
constexpr std::uint32_t kMostIdleFrames = 12;

// The opening object.
constexpr std::uint32_t kOpeningState = 0x2A0;
constexpr std::uint32_t kOpeningCounter = 0x26C;
constexpr std::uint32_t kOpeningPlaying = 503;
constexpr std::uint32_t kOpeningDone = 506;
// The last p whose state word p + kOpeningState is still the final word of main memory, so the
// search never reads past kMainEnd.
constexpr std::uint32_t kSearchLast = kMainEnd - 4 - kOpeningState;  // 0x023FFD5C
constexpr std::uint32_t kSearchFrames = 3;

// Whether the words from `address` to `last_offset` past it all lie in main memory.
bool words_in_main(std::uint32_t address, std::uint32_t last_offset) {
    // address < kMainEnd is tested before the subtraction so it cannot wrap; e.g. address
    // 0x023FFFF0 leaves 0x10 bytes, which passes last_offset 12 but fails 16.
    return address >= kMainBase && address % 4 == 0 && address < kMainEnd &&
           kMainEnd - address >= last_offset + 4;
}

std::int32_t nearest(double value) {
    return static_cast<std::int32_t>(std::round(value));  // halves away from zero
}

}  // namespace

// Half deflection (16384) on either axis sets a bit, so both axes together give diagonals:
// x=16384, y=-20000 gives Right|Up; opposite bits on one axis can never both be set.
std::uint32_t stick_to_dpad(std::int32_t x, std::int32_t y) {
    std::uint32_t bits = 0;
    if (x >= 16384) bits |= button::kRight;
    if (x <= -16384) bits |= button::kLeft;
    if (y >= 16384) bits |= button::kDown;
    if (y <= -16384) bits |= button::kUp;
    return bits;
}

// place is written only after every check passes, so on false it keeps whatever it held.
bool AnalogWalk::find_place(game::GuestMemory& memory, Place& place) {
    if (memory.read_word(kHeaderGameCode) != kGameCode) return false;
    if (((memory.read_word(kHeaderVersionWord) >> 16) & 0xFF) != 0) return false;
    std::uint32_t object = memory.read_word(kFieldObjectPointer);
    // Every word an order touches must be there, so a stale pointer never writes into a mirror.
    if (!words_in_main(object, kOrder)) return false;
    if (memory.read_word(object) != kFieldObjectKind) return false;
    if ((memory.read_word(kBusyWord) >> 16) == 0x0004) return false;
    std::uint32_t mode = 5;
    // With bit 0x8000 clear the mode comes from the low half of the mode word, and values above 7
    // fail so the table index below stays within entries 0..7.
    if ((memory.read_word(kModeFlags) & 0x8000) == 0) {
        mode = memory.read_word(kModeWord) & 0xFFFF;
        if (mode > 7) return false;
    }
    std::uint32_t reference = memory.read_word(kReferenceTable + 4 * mode);
    if (!words_in_main(reference, kReferenceZ)) return false;
    place.object = object;
    place.reference = reference;
    return true;
}

// Counters reset only on a real change; entering the current state again keeps them running.
void AnalogWalk::enter(std::uint32_t state) {
    if (state == state_) return;
    state_ = state;
    frames_in_state_ = 0;
    idle_frames_ = 0;
}

// Only a walk this object started is halted: the low half of its move state is cleared and the
// upper half kept; moving_ is dropped in every case.
void AnalogWalk::stop(game::GuestMemory& memory, bool valid, std::uint32_t object) {
    if (moving_ && valid && object == moved_object_) {
        std::uint32_t word = memory.read_word(object + kMoveState);
        memory.write_word(object + kMoveState, word & 0xFFFF0000);
    }
    moving_ = false;
}

// The angle word's low 16 bits give 65536 units per turn (16384 is pi/2), and the stick direction
// is rotated by it: at angle 0 a full right push gives u=16384, v=0; at 16384 it gives u=0,
// v=-16384.
std::uint32_t AnalogWalk::order(const InputState& input, double strength, double dx, double dy,
                                const Place& place, game::GuestMemory& memory) {
    const std::uint32_t c = place.object;
    double angle = static_cast<double>(memory.read_word(c + kAngle) & 0xFFFF) * 2.0 *
                   std::numbers::pi / 65536.0;
    double cos_a = std::cos(angle), sin_a = std::sin(angle);
    std::int32_t u = nearest((dx * cos_a + dy * sin_a) * 16384.0);
    std::int32_t v = nearest((dy * cos_a - dx * sin_a) * 16384.0);
    std::uint32_t x = memory.read_word(place.reference + kReferenceX);
    std::uint32_t z = memory.read_word(place.reference + kReferenceZ);
    // Unsigned addition wraps, so a negative offset moves the target below the reference
    // coordinate.
    memory.write_word(c + kTargetX, x + static_cast<std::uint32_t>(u));
    memory.write_word(c + kTargetZ, z + static_cast<std::uint32_t>(v));
    std::uint32_t move = memory.read_word(c + kMoveState);
    memory.write_word(c + kMoveState, (move & 0xFFFF0000) | kMoveToTarget);
    // B forces the top speed 20; otherwise strength 0 gives 6, 1 gives 20, and 0.5 gives 13, so
    // the order word becomes 17.
    std::uint32_t speed =
        (input.buttons & button::kB)
            ? 20
            : static_cast<std::uint32_t>(std::clamp(nearest(strength * 14.0 + 6.0), 6, 20));
    memory.write_word(c + kOrder, speed + 4);
    // Remembered so the next step can tell whether the game consumed this value.
    order_object_ = c;
    order_value_ = speed + 4;
    moving_ = true;
    moved_object_ = c;
    // B is kept from the game here because it only selects speed while walking.
    return input.buttons & ~button::kB;
}

// A probe writes a fixed order while the stick still acts as the d-pad; if a later step finds the
// word changed, the default case below switches back to walking.
std::uint32_t AnalogWalk::probe(const InputState& input, const Place& place,
                                game::GuestMemory& memory) {
    memory.write_word(place.object + kOrder, kProbeOrder);
    order_object_ = place.object;
    order_value_ = kProbeOrder;
    return input.buttons | input.stick_dpad;
}

std::uint32_t AnalogWalk::step(const InputState& input, game::GuestMemory& memory) {
    Place place;
    const bool valid = input.analog_walking && find_place(memory, place);
    // The order counts as taken only when last frame's write went to this same object and its word
    // has changed since.
    const bool taken = valid && order_object_ != 0 && order_object_ == place.object &&
                       memory.read_word(place.object + kOrder) != order_value_;
    ++frames_in_state_;
    // Cleared so a frame that writes no order can never be counted as taken on the next step.
    order_object_ = 0;

    double x = input.stick_x, y = input.stick_y;
    double reach = std::sqrt(x * x + y * y);
    // level is the push as a fraction of full deflection; under 0.2 it is a dead zone, and reach >
    // 0 also keeps the divisions below away from zero.
    double level = std::min(reach / 32767.0, 1.0);
    const bool active = level >= 0.2 && reach > 0;
    const bool overridden = (input.buttons & button::kDirections) != 0 || input.touching;

    if (!valid || !active || overridden) {
        stop(memory, valid, place.object);
        // An invalid place with an active stick shows as kStickIsDpad; every other case here
        // returns to idle, and d-pad bits from the stick are dropped only when a valid field is
        // overridden.
        enter(valid || !active ? kIdle : kStickIsDpad);
        return overridden && valid ? input.buttons : input.buttons | input.stick_dpad;
    }

    // Maps level 0.2..0.9 onto 0..1: level 0.55 gives strength 0.5, and anything from 0.9 up gives
    // 1.
    const double strength = std::clamp((level - 0.2) / 0.7, 0.0, 1.0);
    const double dx = x / reach, dy = y / reach;
    // Giving up halts any walk, switches to stick-as-d-pad and probes at once, so a later frame
    // can notice orders being taken again.
    auto give_up = [&] {
        stop(memory, valid, place.object);
        enter(kStickIsDpad);
        idle_frames_ = 0;
        return probe(input, place, memory);
    };
    // Idle orders at once; starting tolerates three further untaken steps and gives up on the
    // fourth; walking gives up on the 13th untaken step in a row.
    switch (state_) {
        case kIdle:
            enter(kStarting);
            break;
        case kStarting:
            if (taken)
                enter(kWalking);
            else if (frames_in_state_ >= kStartingFrames)
                return give_up();
            break;
        case kWalking:
            if (taken) {
                idle_frames_ = 0;
            } else if (++idle_frames_ > kMostIdleFrames) {
                return give_up();
            }
            break;
        default:
            if (!taken) return probe(input, place, memory);
            enter(kWalking);
            idle_frames_ = 0;
            break;
    }
    return order(input, strength, dx, dy, place, memory);
}

// Every word-aligned address whose state word reads as playing and whose first word points into
// main memory at a word that itself points into main memory is kept, along with its counter.
void SkipOpening::search(game::GuestMemory& memory, std::vector<Candidate>& found) {
    found.clear();
    for (std::uint32_t p = kMainBase; p <= kSearchLast; p += 4) {
        if (memory.read_word(p + kOpeningState) != kOpeningPlaying) continue;
        std::uint32_t q = memory.read_word(p);
        if (!words_in_main(q, 4)) continue;
        std::uint32_t target = memory.read_word(q + 4);
        if (target < kMainBase || target >= kMainEnd) continue;
        found.push_back({p, q, memory.read_word(p + kOpeningCounter)});
    }
}

std::uint32_t SkipOpening::step(std::uint32_t buttons, bool enabled, game::GuestMemory& memory) {
    // Only the frame on which Start goes down counts, not Start held.
    const bool start_pressed = (buttons & button::kStart) && !(previous_ & button::kStart);
    // A withheld button stays hidden until it is released once, then passes again.
    withheld_ &= buttons;
    previous_ = buttons;
    ++counter_;
    std::uint32_t result = buttons & ~withheld_;

    switch (phase_) {
        case kIdle:
            if (!enabled || !start_pressed) break;
            search(memory, candidates_);
            if (candidates_.empty()) break;
            // This Start press is hidden from the game until it is released.
            withheld_ |= button::kStart;
            result &= ~button::kStart;
            phase_ = kSearching;
            counter_ = 0;
            break;
        case kSearching:
            // A candidate is confirmed when it still has its pointer and state and its counter
            // grew by 1..counter_; after 2 frames a growth of 1 or 2 passes, while 0 or 3 fails,
            // and a counter that fell wraps large and fails.
            for (const Candidate& candidate : candidates_) {
                if (memory.read_word(candidate.address) != candidate.pointer) continue;
                if (memory.read_word(candidate.address + kOpeningState) != kOpeningPlaying)
                    continue;
                std::uint32_t grown =
                    memory.read_word(candidate.address + kOpeningCounter) - candidate.counter;
                if (grown < 1 || grown > counter_) continue;
                // Only A reaches the game on this frame; every other button is dropped.
                memory.write_word(candidate.address + kOpeningState, kOpeningDone);
                candidates_.clear();
                phase_ = kSkipping;
                counter_ = 0;
                return button::kA;
            }
            // With no confirmed candidate by the fourth step, the search is abandoned.
            if (counter_ > kSearchFrames) {
                candidates_.clear();
                phase_ = kIdle;
                counter_ = 0;
            }
            break;
        // The step right after the skip sends A once more, then every button still held is
        // withheld and the phase returns to idle.
        default:
            if (counter_ == 1) return button::kA;
            withheld_ |= buttons;
            phase_ = kIdle;
            counter_ = 0;
            return 0;
    }
    return result;
}

}  // namespace orvane::app
