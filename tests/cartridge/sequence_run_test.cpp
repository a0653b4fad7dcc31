// The SEQN scene's notes, interpreted on the console, against the host's model of a note
// (cartridge/host/sequence_model.c): each note's first writes, and its volume word frame by
// frame, from the channel register writes the sound program makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "nds/headless_runner.h"
#include "sequence_model.h"
#include "support/cartridge.h"

namespace orvane {
namespace {

constexpr u32 kParameters = 8;      // in the ARM9 program: "OVTP", version, rounds, checksum
constexpr u32 kSequenceNotes = 36;  // SEQN's place in the scene table

struct Write {
    u64 frame;  // sound frames finished when the write was made
    u32 address;
    unsigned size;
    u32 value;
};

enum Kind { kSampled = 1, kSquare = 2, kNoise = 3 };

// A note of the scene as cartridge_sound.cpp's archive makes it.
struct ExpectedNote {
    unsigned channel;
    Kind kind;
    u8 velocity;
};

SequenceNote instrument(Kind kind, u8 velocity) {
    SequenceNote note{};
    if (kind == kSampled) {
        note = {127, 100, 110, 100, velocity, 127, 127, 127, 0xFFFFFFFFu};
    } else {
        note = {127, 127, 127, 120, velocity, 127, 127, 127, 0xFFFFFFFFu};
    }
    return note;
}

std::vector<ExpectedNote> scene_notes() {
    std::vector<ExpectedNote> notes = {
        // Player 0 with channel 4 reserved strongly; then player 1 with 4, 8 and 14 reserved
        // weakly; then player 1 with its tracks' masks set by command 9.
        {5, kSampled, 127}, {8, kSquare, 127},  {14, kNoise, 127},
        {5, kSampled, 127}, {9, kSquare, 127},  {15, kNoise, 127},
        {4, kSampled, 127}, {11, kSquare, 127}, {14, kNoise, 127}};
    // Sixteen tracks at priority 200 take every channel (sampled notes may use any).
    for (unsigned c = 0; c < 16; ++c) notes.push_back({c, kSampled, 100});
    // At priority 100 a note finds no channel; at 200 it takes the first of the equally quiet
    // ones in the order of choice.
    notes.push_back({4, kSampled, 127});
    return notes;
}

TEST(SequenceNotesOnTheConsole, RegisterWritesMatchTheModel) {
    auto loaded = testing::load_cartridge(ORVANE_TEST_CARTRIDGE);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    nds::Program program = testing::copy_program(loaded->program);
    // The scenes up to SEQN: the later ones play no more notes of their own.
    const u64 mask = (2ull << kSequenceNotes) - 1;
    write_le32(program.arm9.data() + kParameters + 20, static_cast<u32>(mask));
    write_le32(program.arm9.data() + kParameters + 24, static_cast<u32>(mask >> 32));

    nds::HeadlessRunner runner(program, nullptr, loaded->rom.image());
    ASSERT_TRUE(runner.boot().ok());
    nds::Console& console = runner.console();
    std::vector<Write> writes;
    const nds::SoundDriver& driver = console.sound_driver();
    console.sound_hardware().on_write = [&](u32 address, unsigned size, u32 value) {
        if (address >= nds::SoundHardware::channel_base &&
            address < nds::SoundHardware::channel_base + 0x100)
            writes.push_back({driver.counters().sound_frames, address, size, value});
    };
    testing::CartridgeOutcome run = testing::finish_cartridge_run(runner, 600);
    console.sound_hardware().on_write = nullptr;
    ASSERT_GE(run.results.size(), 16u + 16u * (kSequenceNotes + 1));
    const u8* record = &run.results[16 + 16 * kSequenceNotes];
    ASSERT_EQ(std::string(record, record + 4), "SEQN");
    ASSERT_EQ(read_le32(record + 4), 1u) << "SEQN failed at case " << read_le32(record + 12);

    // Where each note starts: a 4-byte control write with the start bit.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const Write& w = writes[i];
        if ((w.address & 15) == 0 && w.size == 4 && (w.value & 0x80000000u) != 0)
            starts.push_back(i);
    }
    const std::vector<ExpectedNote> expected = scene_notes();
    ASSERT_EQ(starts.size(), expected.size());

    for (std::size_t n = 0; n < expected.size(); ++n) {
        const ExpectedNote& note = expected[n];
        const Write& start = writes[starts[n]];
        const u32 base = nds::SoundHardware::channel_base + 16 * note.channel;
        ASSERT_EQ(start.address, base) << "note " << n;
        SCOPED_TRACE("note " + std::to_string(n) + " on channel " + std::to_string(note.channel));

        const SequenceNote model_note = instrument(note.kind, note.velocity);
        constexpr u32 kFrames = 64;
        std::vector<SequenceFrame> frames(kFrames);
        sequence_model_note(&model_note, frames.data(), kFrames);

        // The first writes, in the frame the note starts: the stop, for a sampled note its
        // wave, then the period and the control word.
        const bool sampled = note.kind == kSampled;
        std::vector<Write> first;
        for (std::size_t i = 0; i <= starts[n]; ++i) {
            const Write& w = writes[i];
            if (w.frame == start.frame && w.address >= base && w.address < base + 16)
                first.push_back(w);
        }
        ASSERT_GE(first.size(), sampled ? 5u : 2u);
        const Write& period = first[first.size() - 2];
        EXPECT_EQ(period.address, base + 8);
        EXPECT_EQ(period.value, sequence_model_period(0, sampled ? 0x400 : 0x1298, sampled));
        if (sampled) {
            const Write* wave = &first[first.size() - 5];
            EXPECT_EQ(wave[0].address, base + 4);
            EXPECT_GE(wave[0].value, 0x02000000u);
            EXPECT_LT(wave[0].value, 0x02400000u);
            EXPECT_EQ(wave[1].address, base + 10);
            EXPECT_EQ(wave[1].value, 0u);  // the loop starts at the wave's beginning
            EXPECT_EQ(wave[2].address, base + 12);
            EXPECT_EQ(wave[2].value, 16u);  // 64 bytes of PCM8, in words
        }
        EXPECT_EQ(start.value, sequence_model_control(frames[0].volume_word, 64, note.kind, 0, 1,
                                                      note.kind == kSquare ? 2 : 0));

        // Then the volume word, frame by frame, until the channel is stopped or taken.
        u64 stop_frame = ~0ull;
        std::vector<Write> later;
        for (std::size_t i = starts[n] + 1; i < writes.size(); ++i) {
            const Write& w = writes[i];
            if (w.address < base || w.address >= base + 16) continue;
            const bool stops = (w.address == base + 3 && w.size == 1 && (w.value & 0x80) == 0) ||
                               (w.address == base && w.size == 4);
            if (stops) {
                stop_frame = w.frame;
                break;
            }
            later.push_back(w);
        }
        ASSERT_NE(stop_frame, ~0ull) << "the note was never stopped";
        ASSERT_GT(stop_frame, start.frame + 2) << "the note must sound a few frames";
        u16 word = static_cast<u16>(start.value);
        std::size_t next = 0;
        for (u64 f = start.frame; f < stop_frame; ++f) {
            for (; next < later.size() && later[next].frame <= f; ++next) {
                const Write& w = later[next];
                if (w.address == base && w.size == 2) word = static_cast<u16>(w.value);
                if (w.address == base + 2) {
                    ADD_FAILURE() << "the pan changed in frame " << f;
                }
                if (w.address == base + 8) ADD_FAILURE() << "the period changed in frame " << f;
            }
            const u64 k = f - start.frame;
            ASSERT_LT(k, kFrames);
            ASSERT_TRUE(frames[k].written);
            EXPECT_EQ(word, frames[k].volume_word) << "frame " << k << " of the note";
        }
    }
}

}  // namespace
}  // namespace orvane
