#include "app/game_controls.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/main_memory.h"

namespace orvane::app {
namespace {

using testing::MainMemory;

constexpr std::uint32_t kObject = 0x021E0000;
constexpr std::uint32_t kReference = 0x021E2000;
constexpr std::int32_t kReferenceX = 0x12000;
constexpr std::int32_t kReferenceZ = -0x34000;

// The game's words as the field lays them out, with the field object at kObject.
void lay_out_field(MainMemory& memory, std::uint32_t object = kObject) {
    memory.at(0x027FFE0C) = 0x50375651;  // "QV7P"
    memory.at(0x027FFE1C) = 0;
    memory.at(0x020792FC) = object;
    memory.at(object) = 0x021DCFAC;
    memory.at(object + 644) = 0x4000;
    memory.at(0x0207DE44) = 0;
    memory.at(0x0207BD10) = 0;
    memory.at(0x0207DDF0) = 2;
    memory.at(0x021ED664 + 4 * 2) = kReference;
    memory.at(kReference + 92) = static_cast<std::uint32_t>(kReferenceX);
    memory.at(kReference + 100) = static_cast<std::uint32_t>(kReferenceZ);
}

InputState stick(std::int32_t x, std::int32_t y, std::uint32_t buttons = 0) {
    InputState state;
    state.buttons = buttons;
    state.stick_x = x;
    state.stick_y = y;
    state.stick_dpad = stick_to_dpad(x, y);
    state.analog_walking = true;
    return state;
}

// The field object takes the order, as the game does on its next frame.
void take_order(MainMemory& memory) {
    memory.at(kObject + 4804) = 0;
}

TEST(StickToDpad, HalfWayOrMorePressesADirection) {
    struct Case {
        std::int32_t x, y;
        std::uint32_t want;
    };
    const Case cases[] = {
        {16384, -16384, button::kRight | button::kUp},
        {16383, 0, 0},
        {-16384, 16384, button::kLeft | button::kDown},
        {0, -16383, 0},
        // --stick 50 and 51 percent, as the input step scales them.
        {50 * 32767 / 100, 0, 0},
        {51 * 32767 / 100, 0, button::kRight},
    };
    for (const Case& c : cases) EXPECT_EQ(stick_to_dpad(c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST(AnalogWalk, OrdersWorkedOutByHand) {
    struct Case {
        const char* name;
        std::int32_t x, y;
        std::uint32_t buttons;
        std::uint32_t want_order;  // 0: none written
        std::uint32_t want_buttons;
    };
    const Case cases[] = {
        {"full reach", 32767, 0, 0, 24, 0},
        {"half reach", 16384, 0, 0, 16, 0},
        {"15 percent does nothing", 4915, 0, 0, 0, 0},
        {"90 percent runs", 29490, 0, 0, 24, 0},
        {"B runs and is withheld", 16384, 0, button::kB | button::kA, 24, button::kA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainMemory memory;
        lay_out_field(memory);
        AnalogWalk walk;
        EXPECT_EQ(walk.step(stick(c.x, c.y, c.buttons), memory), c.want_buttons);
        EXPECT_EQ(memory.at(kObject + 4804), c.want_order);
        if (c.want_order == 0) {
            EXPECT_EQ(memory.writes, 0u);
            continue;
        }
        // At angle 0x4000 the stick's right is the field's -z.
        EXPECT_EQ(static_cast<std::int32_t>(memory.at(kObject + 1232)), kReferenceX);
        EXPECT_EQ(static_cast<std::int32_t>(memory.at(kObject + 1240)), kReferenceZ - 16384);
        EXPECT_EQ(memory.at(kObject + 1228) & 0xFFFF, 4u);
    }
}

TEST(AnalogWalk, KeepsTheMoveStatesHighHalfAndStopsOnADirectionButton) {
    MainMemory memory;
    lay_out_field(memory);
    memory.at(kObject + 1228) = 0xABCD0000;
    AnalogWalk walk;
    walk.step(stick(32767, 0), memory);
    EXPECT_EQ(memory.at(kObject + 1228), 0xABCD0004u);
    take_order(memory);
    walk.step(stick(32767, 0), memory);
    EXPECT_EQ(walk.state(), AnalogWalk::kWalking);

    // A direction button overrides the stick: the walk stops at once, and the stick's own
    // direction is not added.
    take_order(memory);
    EXPECT_EQ(walk.step(stick(32767, 0, button::kUp), memory), button::kUp);
    EXPECT_EQ(memory.at(kObject + 1228), 0xABCD0000u);
    EXPECT_EQ(walk.state(), AnalogWalk::kIdle);
}

TEST(AnalogWalk, GivesUpWhenTheGameTakesNoOrders) {
    struct Case {
        const char* name;
        int taken_frames;    // orders taken before the game stops taking them
        int frames_to_give;  // orders written after that, the last one the give-up's probe
    };
    // Starting gives up on the fourth frame without an order taken; walking after 12 idle ones.
    const Case cases[] = {{"starting", 0, 4}, {"walking", 2, 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainMemory memory;
        lay_out_field(memory);
        AnalogWalk walk;
        walk.step(stick(32767, 0), memory);
        for (int i = 0; i < c.taken_frames; ++i) {
            take_order(memory);
            walk.step(stick(32767, 0), memory);
        }
        for (int i = 1; i < c.frames_to_give; ++i) {
            EXPECT_EQ(walk.step(stick(32767, 0), memory), 0u) << i;
            EXPECT_EQ(memory.at(kObject + 4804), 24u);
        }
        // Giving up stops the object and probes with 10, passing the stick as the d-pad.
        EXPECT_EQ(walk.step(stick(32767, 0), memory), button::kRight);
        EXPECT_EQ(walk.state(), AnalogWalk::kStickIsDpad);
        EXPECT_EQ(memory.at(kObject + 4804), 10u);
        EXPECT_EQ(memory.at(kObject + 1228) & 0xFFFF, 0u);
        // A probe the game takes starts the walk again.
        take_order(memory);
        EXPECT_EQ(walk.step(stick(32767, 0), memory), 0u);
        EXPECT_EQ(walk.state(), AnalogWalk::kWalking);
        EXPECT_EQ(memory.at(kObject + 4804), 24u);
    }
}

TEST(AnalogWalk, OutsideTheKnownGameTheStickIsTheDpadAndNothingIsWritten) {
    struct Case {
        const char* name;
        void (*change)(MainMemory&);
        bool walking_on = true;
    };
    const Case cases[] = {
        {"analog walking off", [](MainMemory&) {}, false},
        {"another game code", [](MainMemory& m) { m.at(0x027FFE0C) = 0x45375651; }},
        {"another version", [](MainMemory& m) { m.at(0x027FFE1C) = 0x00010000; }},
        {"another object", [](MainMemory& m) { m.at(kObject) = 0; }},
        {"busy", [](MainMemory& m) { m.at(0x0207DE44) = 0x00040000; }},
        {"mode past 7", [](MainMemory& m) { m.at(0x0207DDF0) = 8; }},
        {"mode 5 by its flag, without a reference",
         [](MainMemory& m) { m.at(0x0207BD10) = 0x8000; }},
        {"reference outside main memory", [](MainMemory& m) { m.at(0x021ED66C) = 0x03000000; }},
        // A stale pointer near the end of main memory: its order word would land in a mirror.
        {"object's words past main memory",
         [](MainMemory& m) {
             m.at(0x020792FC) = 0x023FFF00;
             m.at(0x023FFF00) = 0x021DCFAC;
         }},
        {"misaligned object", [](MainMemory& m) { m.at(0x020792FC) = kObject + 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainMemory memory;
        lay_out_field(memory);
        c.change(memory);
        memory.writes = 0;
        AnalogWalk walk;
        InputState state = stick(32767, -32767, button::kA);
        state.analog_walking = c.walking_on;
        for (int frame = 0; frame < 3; ++frame)
            EXPECT_EQ(walk.step(state, memory), button::kA | button::kRight | button::kUp);
        EXPECT_EQ(memory.writes, 0u);
    }
}

// An opening object at p, as the game's new game lays it out.
constexpr std::uint32_t kOpening = 0x02300000;
void lay_out_opening(MainMemory& memory, std::uint32_t at = kOpening) {
    memory.at(at) = at + 0x1000;
    memory.at(at + 0x1004) = 0x02000000;
    memory.at(at + 0x2A0) = 503;
}

TEST(SkipOpening, AStartPressWithoutAnOpeningReachesTheGame) {
    MainMemory memory;
    SkipOpening skip;
    EXPECT_EQ(skip.step(button::kStart, true, memory), button::kStart);
    EXPECT_EQ(skip.phase(), SkipOpening::kIdle);
    EXPECT_EQ(memory.writes, 0u);
}

TEST(SkipOpening, ATickingOpeningIsSkippedWithTwoPressesOfA) {
    MainMemory memory;
    lay_out_opening(memory);
    // A second object of the same shape whose counter stands still is passed over.
    lay_out_opening(memory, kOpening - 0x4000);
    SkipOpening skip;
    EXPECT_EQ(skip.step(button::kStart, true, memory), 0u);
    EXPECT_EQ(skip.phase(), SkipOpening::kSearching);
    memory.at(kOpening + 0x26C) += 1;
    EXPECT_EQ(skip.step(button::kStart, true, memory), button::kA);
    EXPECT_EQ(memory.at(kOpening + 0x2A0), 506u);
    EXPECT_EQ(memory.at(kOpening - 0x4000 + 0x2A0), 503u);
    EXPECT_EQ(skip.step(button::kStart | button::kB, true, memory), button::kA);
    // What is held at the end reaches the game only once released and pressed again.
    EXPECT_EQ(skip.step(button::kStart | button::kB, true, memory), 0u);
    EXPECT_EQ(skip.step(button::kStart | button::kB | button::kY, true, memory), button::kY);
    EXPECT_EQ(skip.step(button::kB, true, memory), 0u);
    EXPECT_EQ(skip.step(0, true, memory), 0u);
    EXPECT_EQ(skip.step(button::kB, true, memory), button::kB);
}

TEST(SkipOpening, AStillOpeningIsDroppedAndStartStaysWithheldUntilReleased) {
    MainMemory memory;
    lay_out_opening(memory);
    SkipOpening skip;
    EXPECT_EQ(skip.step(button::kStart, true, memory), 0u);
    for (int frame = 0; frame < 4; ++frame) EXPECT_EQ(skip.step(button::kStart, true, memory), 0u);
    EXPECT_EQ(skip.phase(), SkipOpening::kIdle);
    EXPECT_EQ(memory.at(kOpening + 0x2A0), 503u);
    EXPECT_EQ(skip.step(0, true, memory), 0u);
    // Off, a new press passes unchanged even with a ticking opening.
    memory.at(kOpening + 0x26C) += 1;
    EXPECT_EQ(skip.step(button::kStart, false, memory), button::kStart);
}

TEST(SkipOpening, CandidatesNeedAPointerIntoMainMemory) {
    MainMemory memory;
    lay_out_opening(memory, 0x02100000);
    lay_out_opening(memory, 0x02200000);
    memory.at(0x02200000) = 0x02200002;  // misaligned
    lay_out_opening(memory, 0x02280000);
    memory.at(0x02281004) = 0x04000000;   // the pointee's word is not in main memory
    lay_out_opening(memory, 0x023FFD5C);  // the last address searched
    memory.at(0x023FFD5C) = 0x023FFFFC;   // q + 4 is past main memory
    std::vector<SkipOpening::Candidate> found;
    SkipOpening::search(memory, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].address, 0x02100000u);
}

}  // namespace
}  // namespace orvane::app
