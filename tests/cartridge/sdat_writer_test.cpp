// The sound archive writer: the fields the archive index reader takes, and the sequence player
// playing a written archive in place once its bank's wave archive slot is filled.
#include "tools/sdat_writer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "nds/sound/sequencer_fixture.h"

namespace orvane::nds::testing {
namespace {

using tools::SdatContents;
using tools::SdatLayout;
using tools::SequenceBuilder;

// Reads a little-endian 32-bit word from the four bytes at `at`, with no bounds check. The last
// byte is widened to u32 before the 24-bit shift, so a value of 0x80 or more reaches bit 31 in
// unsigned arithmetic.
u32 word(const std::vector<u8>& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | u32{bytes[at + 3]} << 24;
}

// Builds the archive that every test here writes: two sequences, four programs and three waves.
// FieldsTheArchiveIndexReads reads these back as counts of 2, 4 and 3.
SdatContents contents() {
    SdatContents c;
    SequenceBuilder main;
    // Track 0 plays key 60 with program 0, then key 62 with the split program 2, then, after the
    // jump, key 61 with the region program 3. Track 1 comes from bit 1 of the mask given to
    // allocate_tracks, starts at "second" and plays key 70 with program 1, the square.
    main.allocate_tracks(1 << 1)
        .open_track(1, "second")
        .tempo(240)
        .program(0)
        .call("tune")
        .jump("last")
        .note(1, 1, 1)  // jumped over
        .label("last")
        .program(3)
        .note(61, 100, 4)
        .end()
        .label("tune")
        .note(60, 127, 2)
        .program(2)
        .note(62, 127, 2)
        .ret()
        .label("second")
        .program(1)
        .note(70, 90, 12)
        .end();
    // Volume 100 and player 2 are the values the index test finds at bytes 6 and 9 of this
    // sequence's record.
    c.sequences.push_back({"SEQ_MAIN", main.build().value(), 0, 100, 2});
    // This sequence is left unnamed, so its name offset in the symbol block is written as 0.
    c.sequences.push_back({"", SequenceBuilder().rest(1).end().build().value(), 0, 127, 0});

    // The first field gives the note's kind: 1, 2 and 3 match sampled, square and noise in
    // PlaysInPlace. The second picks wave 0, 2 or 1 for the sampled notes, and the square's 5
    // reappears in its channel's control bits.
    tools::SdatNote sampled{1, 0, 0, 60, 127, 127, 127, 127, 64};
    tools::SdatNote square{2, 5, 0, 69, 127, 127, 127, 127, 64};
    tools::SdatNote noise{3, 0, 0, 60, 127, 127, 127, 127, 64};
    tools::SdatNote adpcm{1, 2, 0, 60, 127, 127, 127, 127, 64};
    tools::SdatNote pcm16{1, 1, 0, 60, 127, 127, 127, 127, 64};
    // Program kinds 0, 16 and 17 are the ones used here; MistakesAreReported sets kind 5 and
    // write_sdat fails.
    c.programs.push_back({0, 0, {}, {sampled}});
    c.programs.push_back({0, 0, {}, {square}});
    c.programs.push_back({16, 61, {}, {noise, adpcm}});         // keys 61, 62
    c.programs.push_back({17, 0, {40, 127}, {square, pcm16}});  // keys up to 40, up to 127

    // The ADPCM wave's first four bytes stay zero ahead of its 28 data bytes. PCM8 and PCM16 get
    // ramps with different steps, so their contents differ.
    std::vector<u8> pcm8(32), pcm16_data(64), adpcm_data(4 + 28);
    for (std::size_t i = 0; i < pcm8.size(); ++i) pcm8[i] = static_cast<u8>(i * 8);
    for (std::size_t i = 0; i < pcm16_data.size(); ++i) pcm16_data[i] = static_cast<u8>(i * 3);
    for (std::size_t i = 4; i < adpcm_data.size(); ++i) adpcm_data[i] = static_cast<u8>(0x71);
    // The second field marks looping. In PlaysInPlace the PCM8 and PCM16 channels get control bits
    // 0x08 and 0x28, while the ADPCM wave, false here, plays one shot.
    c.waves.push_back({0, true, 16000, 0x400, 2, pcm8});
    c.waves.push_back({1, true, 16000, 0x800, 0, pcm16_data});
    c.waves.push_back({2, false, 16000, 0x300, 1, adpcm_data});
    return c;
}

// Walks the archive as an index reader would: the header's three offset and size pairs, then the
// INFO sequence list, the SYMB names and the FAT, with each offset counted from its own block's
// start. It then checks the files the writer reports in the layout.
TEST(SdatWriter, FieldsTheArchiveIndexReads) {
    SdatLayout layout;
    auto written = tools::write_sdat(contents(), &layout);
    ASSERT_TRUE(written) << written.error();
    const std::vector<u8>& sdat = *written;
    ASSERT_GE(sdat.size(), 64u);
    EXPECT_EQ(std::memcmp(sdat.data(), "SDAT", 4), 0);
    EXPECT_EQ(word(sdat, 8), sdat.size());
    const char* magics[] = {"SYMB", "INFO", "FAT "};
    for (u32 k = 0; k < 3; ++k) {
        // The pairs start at byte 16, eight bytes apart, and each block must lie wholly inside the
        // archive.
        const u32 offset = word(sdat, 16 + 8 * k), size = word(sdat, 20 + 8 * k);
        ASSERT_NE(offset, 0u);
        ASSERT_LE(offset + size, sdat.size());
        EXPECT_EQ(std::memcmp(sdat.data() + offset, magics[k], 4), 0) << magics[k];
    }
    const u32 symb = word(sdat, 16), info = word(sdat, 24), fat = word(sdat, 32);
    // The word at byte 8 of a block gives its list's offset from that block's start, not from the
    // archive's start.
    const u32 list = info + word(sdat, info + 8);
    ASSERT_EQ(word(sdat, list), 2u);
    const u32 record = info + word(sdat, list + 4);
    EXPECT_EQ(word(sdat, record) & 0xFFFF, 0u);  // file ID
    EXPECT_EQ(sdat[record + 6], 100);            // volume
    EXPECT_EQ(sdat[record + 9], 2);              // player
    const u32 names = symb + word(sdat, symb + 8);
    ASSERT_EQ(word(sdat, names), 2u);
    EXPECT_STREQ(reinterpret_cast<const char*>(sdat.data() + symb + word(sdat, names + 4)),
                 "SEQ_MAIN");
    EXPECT_EQ(word(sdat, names + 8), 0u) << "a sequence without a name";
    ASSERT_EQ(word(sdat, fat + 8), 4u);  // two sequences, the bank, the wave archive
    // The first FAT entry, at fat + 12, holds that file's offset within the archive.
    const u32 file = word(sdat, fat + 12);
    EXPECT_EQ(file, layout.sequence_files[0]);
    EXPECT_EQ(std::memcmp(sdat.data() + file, "SSEQ", 4), 0);
    // Byte 24 of the SSEQ holds the event data's offset from the file's start.
    EXPECT_EQ(file + word(sdat, file + 24), layout.sequence_events[0]);
    // The first event comes from allocate_tracks, the builder's first call, so 0xFE is its opcode.
    EXPECT_EQ(sdat[layout.sequence_events[0]], 0xFE);
    EXPECT_EQ(std::memcmp(sdat.data() + layout.bank, "SBNK", 4), 0);
    // The word at 0x38 counts the entries: four programs in the bank here, and three waves in the
    // archive below.
    EXPECT_EQ(word(sdat, layout.bank + 0x38), 4u);
    EXPECT_EQ(std::memcmp(sdat.data() + layout.wave_archive, "SWAR", 4), 0);
    EXPECT_EQ(word(sdat, layout.wave_archive + 0x38), 3u);
}

// Each change is made on a fresh contents(), so each failure comes from a single change: a wave
// cut to 30 bytes, a region program with one top fewer than its notes, or an unknown program kind.
TEST(SdatWriter, MistakesAreReported) {
    EXPECT_EQ(SequenceBuilder().jump("nowhere").build().error(),
              "the sequence has no label \"nowhere\"");
    SdatContents bad = contents();
    bad.waves[0].data.resize(30);
    EXPECT_FALSE(tools::write_sdat(bad));
    bad = contents();
    bad.programs[3].region_tops.pop_back();
    EXPECT_FALSE(tools::write_sdat(bad));
    bad = contents();
    bad.programs[0].kind = 5;
    EXPECT_FALSE(tools::write_sdat(bad));
}

// Gives each test the sound program's memory access, commands, frame stepping and hardware model.
struct WrittenArchive : ::testing::Test, SoundProgram {};

TEST_F(WrittenArchive, PlaysInPlace) {
    SdatLayout layout;
    auto written = tools::write_sdat(contents(), &layout);
    ASSERT_TRUE(written);
    // The archive is placed at this main memory address. The channel source registers keep only
    // its low 27 bits, as the mask on the source check shows.
    constexpr u32 at = 0x02100000;
    for (std::size_t i = 0; i < written->size(); ++i)
        poke8(at + static_cast<u32>(i), (*written)[i]);
    const u32 bank = at + layout.bank, archive = at + layout.wave_archive;
    poke32(bank + 0x18, archive);  // what the game does after loading the archive
    // Passes command 29 the sequence's first event and the bank, both at their addresses in
    // memory.
    carry_out({{29, kBlock}, {0, 0, at + layout.sequence_events[0], 0, bank}});

    // The word at 0x3C + 4n in the archive is wave n's offset from the archive's start, and the
    // channel's source points 12 bytes past it.
    auto wave = [&](u32 n) { return archive + peek32(archive + 0x3C + 4 * n) + 12; };
    struct Expect {
        unsigned frame;  // after this many frames
        unsigned channel;
        u32 control_top;  // control bits 24-31 with the start bit
        u32 source;
    };
    // One tick a frame from the first: track 1 takes the square from channel 8 in tick 1;
    // track 0 plays 60 (PCM8) in tick 1, 62 (ADPCM, key split) in tick 3, 61 (PCM16, region)
    // in tick 5, when the first note has been let go and its channel freed.
    const Expect expects[] = {
        {1, 8, 0x80 | 0x60 | 5, 0},
        {1, 4, 0x80 | 0x08, wave(0)},
        {3, 5, 0x80 | 0x50, wave(2)},  // ADPCM one shot
        {5, 4, 0x80 | 0x28, wave(1)},  // the first note's channel, free again
    };
    // done counts the frames already run, so each entry runs only the difference. Entries must
    // therefore be in nondecreasing frame order.
    unsigned done = 0;
    for (const Expect& e : expects) {
        run_frames(e.frame - done);
        done = e.frame;
        auto registers = hardware.channel_registers(e.channel);
        EXPECT_EQ(registers.control >> 24, e.control_top) << "channel " << e.channel;
        // The source register holds 27 bits, so the expected address is masked before comparing.
        EXPECT_EQ(registers.source, e.source & 0x07FFFFFF) << "channel " << e.channel;
    }
    // Well past the last note, the player must have ended and let its sequence go.
    run_frames(20);
    EXPECT_FALSE(seq().prepared(0));
    EXPECT_EQ(seq().player_info(0).finished, 1u);
}

}  // namespace
}  // namespace orvane::nds::testing
