#include "tools/cartridge_sound.h"

#include "tools/sdat_writer.h"

namespace orvane::tools {

namespace {

// Global variable v as a sequence names it.
constexpr int global(int v) {
    return 16 + v;
}

// Sequence 0, SEQV: variables, calls, loops, a second track and a wait on a global variable
// that the cartridge sets. At tempo 960 four ticks run a frame.
Result<std::vector<u8>> variables_sequence() {
    SequenceBuilder s;
    s.allocate_tracks(1 << 1)
        .open_track(1, "second")
        .tempo(960)
        .variable(0xB0, global(0), 100)  // 100
        .variable(0xB1, global(0), 25)   // 125
        .variable(0xB2, global(0), 5)    // 120
        .variable(0xB3, global(0), 3)    // 360
        .variable(0xB4, global(0), 7)    // 51
        .variable(0xB5, global(0), 2)    // 204
        .variable(0xB5, global(0), -3)   // 25
        .byte(0xA0)
        .variable(0xB0, global(1), 7)  // random between 7 and 7 (the value's two halves)
        .s16(7)
        .variable(0xB6, global(2), 0)  // random between 0 and 0
        .variable(0xB0, global(3), 0)
        .loop_start(4)  // four times: +10 and a tick's rest (ticks 1-4)
        .variable(0xB1, global(3), 10)
        .rest(1)
        .loop_end()
        .call("add_one")
        .variable(0xB8, global(0), 25)
        .byte(0xA2)
        .variable(0xB0, global(4), 1)  // holds
        .variable(0xB8, global(0), 26)
        .byte(0xA2)
        .variable(0xB0, global(5), 1)  // does not
        .label("wait")                 // from tick 5: until the cartridge sets global 7
        .variable(0xB8, global(7), 1)
        .byte(0xA2)
        .jump("done")
        .variable(0xB1, global(9), 1)
        .rest(1)
        .jump("wait")
        .label("done")
        .variable(0xB0, global(8), 8)
        .end()
        .label("add_one")
        .variable(0xB1, global(3), 1)
        .ret()
        .label("second")
        .variable(0xB0, global(6), 66)
        .end();
    return s.build();
}

// Sequence 1, SEQN: a sampled note, a square and noise at once from three tracks, each held
// until the player is stopped.
Result<std::vector<u8>> kinds_sequence() {
    SequenceBuilder s;
    s.allocate_tracks(1 << 1 | 1 << 2)
        .open_track(1, "square")
        .open_track(2, "noise")
        .program(0)
        .note(60, 127, 0)
        .end()
        .label("square")
        .program(1)
        .note(69, 127, 0)
        .end()
        .label("noise")
        .program(2)
        .note(60, 127, 0)
        .end();
    return s.build();
}

// Sequence 2, SEQN: 16 tracks, each holding a sampled note until stopped.
Result<std::vector<u8>> busy_sequence() {
    SequenceBuilder s;
    s.allocate_tracks(0xFFFE);
    for (int track = 1; track < 16; ++track) s.open_track(track, "hold");
    s.label("hold").note(60, 100, 0).end();
    return s.build();
}

// Sequence 3, SEQN: one held note; global 0 = 1 once the track goes past it, which it does at
// once when the note found no channel.
Result<std::vector<u8>> one_note_sequence() {
    SequenceBuilder s;
    s.note(60, 127, 0).variable(0xB0, global(0), 1).end();
    return s.build();
}

// Sequence 4, SEQC: a long rest.
Result<std::vector<u8>> long_sequence() {
    SequenceBuilder s;
    s.rest(100000).end();
    return s.build();
}

// MUSC's sequences, each first naming itself in a global variable (12, 13, 14) so that their
// first events differ. SEQ_CART_LOOP: a square note again and again, never ending.
Result<std::vector<u8>> cart_loop_sequence() {
    SequenceBuilder s;
    s.variable(0xB0, global(12), 1).program(1).label("top").note(69, 127, 48).jump("top");
    return s.build();
}

// SEQ_CART_END: one note of 10 ticks, then global 13 = 2 and the end.
Result<std::vector<u8>> cart_end_sequence() {
    SequenceBuilder s;
    s.variable(0xB0, global(13), 1)
        .program(1)
        .note(64, 100, 10)
        .variable(0xB0, global(13), 2)
        .end();
    return s.build();
}

// SEQ_CART_OWN: another note again and again, which keeps the game's own sound.
Result<std::vector<u8>> cart_own_sequence() {
    SequenceBuilder s;
    s.variable(0xB0, global(14), 1).program(1).label("top").note(57, 110, 24).jump("top");
    return s.build();
}

}  // namespace

Result<SdatContents> cartridge_sound_contents() {
    auto variables = variables_sequence();
    auto kinds = kinds_sequence();
    auto busy = busy_sequence();
    auto one_note = one_note_sequence();
    auto long_rest = long_sequence();
    auto cart_loop = cart_loop_sequence();
    auto cart_end = cart_end_sequence();
    auto cart_own = cart_own_sequence();
    for (auto* built :
         {&variables, &kinds, &busy, &one_note, &long_rest, &cart_loop, &cart_end, &cart_own})
        if (!*built) return std::move(*built).take_error();
    SdatContents contents;
    contents.sequences.push_back({"SEQ_VARIABLES", std::move(*variables), 0, 127, 0});
    contents.sequences.push_back({"SEQ_KINDS", std::move(*kinds), 0, 127, 0});
    contents.sequences.push_back({"SEQ_BUSY", std::move(*busy), 0, 127, 0});
    contents.sequences.push_back({"SEQ_ONE_NOTE", std::move(*one_note), 0, 127, 0});
    contents.sequences.push_back({"SEQ_LONG", std::move(*long_rest), 0, 127, 0});
    contents.sequences.push_back({"SEQ_CART_LOOP", std::move(*cart_loop), 0, 127, 0});
    contents.sequences.push_back({"SEQ_CART_END", std::move(*cart_end), 0, 127, 0});
    contents.sequences.push_back({"SEQ_CART_OWN", std::move(*cart_own), 0, 127, 0});
    SdatNote sampled{1, 0, 0, 60, 127, 100, 110, 100, 64};
    SdatNote square{2, 2, 0, 69, 127, 127, 127, 120, 64};
    SdatNote noise{3, 0, 0, 60, 127, 127, 127, 120, 64};
    contents.programs = {{0, 0, {}, {sampled}}, {0, 0, {}, {square}}, {0, 0, {}, {noise}}};
    std::vector<u8> pcm8(64);
    for (std::size_t i = 0; i < pcm8.size(); ++i)
        pcm8[i] = static_cast<u8>((i & 8) != 0 ? 0x60 : 0xA0);
    contents.waves = {{0, true, 16000, 0x400, 0, pcm8}};
    return contents;
}

Result<std::vector<u8>> cartridge_sound_archive() {
    auto contents = cartridge_sound_contents();
    if (!contents) return std::move(contents).take_error();
    return write_sdat(*contents);
}

}  // namespace orvane::tools
