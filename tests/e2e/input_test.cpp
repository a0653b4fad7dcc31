/*
 * Runs the program on the test cartridge with scripted input and checks what reached the game. It
 * does this by reading the per-frame input records the cartridge leaves in its save file. It also
 * checks that a pause holds the run and steps single frames before the run goes on. Each test gets
 * its own scratch folder through play, so the save and the log it reads come from that run alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../../cartridge/shared/input_log.h"
#include "support/run_program.h"

namespace orvane {
namespace {

using testing::ProgramRun;
using testing::read_whole_file;
using testing::run_program;
using testing::ScratchFolder;

const std::string kCartridge = ORVANE_BINARY_DIR "/cartridge/testcart.nds";

// The environment points at the scratch folder, so the save and run log land under it.
ProgramRun play(const ScratchFolder& data, std::vector<std::string> args) {
    return run_program(ORVANE_PROGRAM, args, testing::isolated_environment(data.path()));
}

// The cartridge's input log in its save file.
std::vector<InputRecord> input_log(const std::string& save) {
    std::vector<InputRecord> records;
    // A save too short for the 8-byte header (magic word, then record count) at the log's offset
    // yields an empty log rather than a read past the end.
    if (save.size() < INPUT_LOG_SAVE_OFFSET + 8) return records;
    std::uint32_t head[2];
    std::memcpy(head, save.data() + INPUT_LOG_SAVE_OFFSET, sizeof head);
    // A wrong magic word or a count above the capacity also gives an empty log, which fails the
    // caller's size check.
    if (head[0] != INPUT_LOG_MAGIC || head[1] > INPUT_LOG_CAPACITY) return records;
    records.resize(head[1]);
    static_assert(sizeof(InputRecord) == 24);
    // The records are copied raw at 24 bytes each straight after the header, so the record layout
    // must stay 24 bytes; for example, 401 records take 9,624 bytes.
    std::memcpy(records.data(), save.data() + INPUT_LOG_SAVE_OFFSET + 8, 24 * records.size());
    return records;
}

constexpr std::uint16_t kA = 1 << 0, kStart = 1 << 3, kRight = 1 << 4;

TEST(Input, ScriptedButtonsStylusAndStickReachTheGameThroughItsControls) {
    ScratchFolder data("input-script");
    ProgramRun run = play(
        data, {kCartridge, "--frames", "600", "--unthrottled", "--mute", "--hold", "A@200-202",
               "--touch", "100,50@210-211", "--stick", "100,0@300-309", "--hold", "Start@400"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<InputRecord> log =
        input_log(read_whole_file(data.path() / "Orvane" / "saves" / "QV7E.sav"));
    ASSERT_GT(log.size(), 400u);

    int a_run = 0, longest_a_run = 0, a_after_start = 0, touched = 0, orders = 0;
    bool start_seen = false, right_with_order = false, stopped_after_orders = false;
    bool skipped = false;
    for (const InputRecord& record : log) {
        // a_run counts consecutive records with A down and resets on any record without it, so
        // holding A@200-202 should give a longest run of 3 before frame 400.
        a_run = (record.buttons & kA) ? a_run + 1 : 0;
        if (record.frame < 400) longest_a_run = std::max(longest_a_run, a_run);
        if (record.frame >= 400 && (record.buttons & kA)) ++a_after_start;
        start_seen |= (record.buttons & kStart) != 0;
        if (record.touch_x == 100 && record.touch_y == 50) ++touched;
        // A nonzero speed marks a frame with a move order from the stick. The stick held at 100,0
        // over frames 300-309 should give exactly 10 of them, each with the same speed and target,
        // and none may carry the Right button bit.
        if (record.speed != 0) {
            ++orders;
            EXPECT_EQ(record.speed, 24) << record.frame;
            EXPECT_EQ(record.target_x, 0) << record.frame;
            EXPECT_EQ(record.target_z, -16384) << record.frame;
            right_with_order |= (record.buttons & kRight) != 0;
        } else if (orders != 0 && record.move_state == 0) {
            stopped_after_orders = true;
        }
        // Start, held at frame 400, must never show in the recorded buttons, yet the opening must
        // be recorded as skipped and the log must name Start.
        skipped |= record.opening == OPENING_SKIPPED;
    }
    EXPECT_EQ(longest_a_run, 3);
    EXPECT_EQ(touched, 2);
    EXPECT_EQ(orders, 10);
    EXPECT_FALSE(right_with_order);
    EXPECT_TRUE(stopped_after_orders);
    EXPECT_FALSE(start_seen);
    EXPECT_TRUE(skipped);
    EXPECT_EQ(a_after_start, 2);
    EXPECT_NE(testing::run_log(data.path()).find("the opening is skipped (Start), up to the title"),
              std::string::npos);
}

// With --pause-at 10 and --step-count 3, the log must show holds after frames 10, 11 and 12 and
// none after 13, and the run must still show all 20 frames.
TEST(Input, PauseAtHoldsAndStepsFrameByFrameThenRunsOn) {
    ScratchFolder data("input-pause");
    ProgramRun run = play(data, {kCartridge, "--pause-at", "10", "--step-count", "3", "--frames",
                                 "20", "--log-level", "debug", "--mute"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("20 frames shown\n"), std::string::npos) << run.out;
    std::string log = testing::run_log(data.path());
    for (int frame : {10, 11, 12})
        EXPECT_NE(log.find("frame by frame: held after frame " + std::to_string(frame) + "\n"),
                  std::string::npos)
            << frame;
    EXPECT_EQ(log.find("held after frame 13"), std::string::npos);
}

}  // namespace
}  // namespace orvane
