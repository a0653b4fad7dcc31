// The channel register writes of notes with modulation (pitch, volume, pan), sweeps and
// portamento, frame by frame, against a log that was checked by hand and kept in
// tests/golden/sound (its README says how). ORVANE_UPDATE_GOLDENS=1 writes the log anew.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nds/sound/sequencer_fixture.h"

namespace orvane::nds::testing {
namespace {

struct GoldenCase {
    const char* name;
    Seq events;       // after the tempo (one tick a frame) and the program
    unsigned frames;  // how long the log runs
};

std::vector<GoldenCase> cases() {
    std::vector<GoldenCase> list;
    // Modulation of each kind, with a delay of 2 frames for the pitch.
    list.push_back(
        {"pitch modulation: depth 64, speed 16, range 1, delay 2",
         Seq().op({0xCC, 0, 0xCA, 64, 0xCB, 16, 0xCD, 1}).op({0xE0}).s16(2).note(60, 127, 30), 20});
    list.push_back({"volume modulation: depth 127, speed 32, range 1",
                    Seq().op({0xCC, 1, 0xCA, 127, 0xCB, 32, 0xCD, 1}).note(60, 127, 30), 12});
    list.push_back({"pan modulation: depth 64, speed 64, range 2",
                    Seq().op({0xCC, 2, 0xCA, 64, 0xCB, 64, 0xCD, 2}).note(60, 127, 30), 10});
    // A sweep from half an octave down, over the note's 8 ticks.
    list.push_back(
        {"sweep pitch -384 by ticks, duration 8", Seq().op({0xE3}).s16(-384).note(60, 127, 8), 10});
    // Portamento from key 48 with a time of 8: (768 x 8 x 8) >> 11 = 24 frames.
    list.push_back(
        {"portamento from key 48, time 8", Seq().op({0xC9, 48, 0xCF, 8}).note(60, 127, 40), 26});
    // Portamento without a time, from the last note's key, over the second note's 6 ticks.
    list.push_back({"portamento from the last key 60 to 64 by ticks",
                    Seq().op({0xCE, 1}).note(60, 127, 2).note(64, 127, 6), 9});
    return list;
}

std::string register_name(u32 offset, unsigned size) {
    switch (offset) {
        case 0:
            return size == 4 ? "control" : "volume";
        case 2:
            return "pan";
        case 3:
            return "start";
        case 4:
            return "source";
        case 8:
            return "period";
        case 10:
            return "loop";
        case 12:
            return "length";
        default:
            return "+" + std::to_string(offset);
    }
}

std::string run_case(const GoldenCase& c) {
    SoundProgram program;
    std::ostringstream log;
    log << "# " << c.name << "\n";
    const u32 base = SoundHardware::channel_base;
    unsigned frame = 0;
    program.hardware.on_write = [&](u32 address, unsigned size, u32 value) {
        if (address < base || address >= base + 0x100) return;
        char line[64];
        std::snprintf(line, sizeof line, "%3u ch%-2u %-7s %0*X\n", frame, (address - base) / 16,
                      register_name((address - base) % 16, size).c_str(),
                      static_cast<int>(2 * size), value);
        log << line;
    };
    Seq seq;
    seq.op({0xE1}).s16(240).op({0x81, SoundProgram::sampled});
    seq.bytes.insert(seq.bytes.end(), c.events.bytes.begin(), c.events.bytes.end());
    seq.rest(200).end();
    program.play(seq);
    for (frame = 0; frame < c.frames; ++frame) program.run_frames(1);
    program.hardware.on_write = nullptr;
    return log.str();
}

TEST(SequencerGoldenLog, ModulationSweepsAndPortamento) {
    std::string log;
    for (const GoldenCase& c : cases()) log += run_case(c);

    const std::string path = std::string(ORVANE_SOURCE_DIR) + "/tests/golden/sound/modulation.txt";
    if (std::getenv("ORVANE_UPDATE_GOLDENS") != nullptr) {
        std::ofstream out(path, std::ios::binary);
        out << log;
        ASSERT_TRUE(out.good()) << "could not write " << path;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << "no golden log at " << path;
    std::stringstream golden;
    golden << in.rdbuf();

    std::istringstream want(golden.str()), got(log);
    std::string want_line, got_line;
    for (unsigned number = 1;; ++number) {
        const bool more_wanted = static_cast<bool>(std::getline(want, want_line));
        const bool more_got = static_cast<bool>(std::getline(got, got_line));
        if (!more_wanted && !more_got) break;
        ASSERT_EQ(more_got ? got_line : "(end)", more_wanted ? want_line : "(end)")
            << "line " << number << " of the golden log";
    }
}

}  // namespace
}  // namespace orvane::nds::testing
