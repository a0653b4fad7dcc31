#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace orvane::tools {

// Builds the events of one sequence: notes, rests, settings and the jumps, calls and track
// openings by label, which `build` resolves to offsets from the sequence's first event.
class SequenceBuilder {
public:
    SequenceBuilder& byte(int value);
    SequenceBuilder& bytes(std::initializer_list<int> values);
    SequenceBuilder& s16(int value);
    SequenceBuilder& varlen(u32 value);
    SequenceBuilder& note(int key, int velocity, u32 duration);
    SequenceBuilder& rest(u32 ticks);
    SequenceBuilder& program(u32 number);
    // A variable event 0xB0-0xBD: variable number and value.
    SequenceBuilder& variable(int event, int number, int value);
    // A track setting 0xC0-0xDF with its value byte.
    SequenceBuilder& setting(int event, int value);
    SequenceBuilder& tempo(int bpm);
    SequenceBuilder& allocate_tracks(u16 mask);
    SequenceBuilder& open_track(int track, const std::string& label);
    SequenceBuilder& jump(const std::string& label);
    SequenceBuilder& call(const std::string& label);
    SequenceBuilder& ret();
    SequenceBuilder& loop_start(int count);
    SequenceBuilder& loop_end();
    SequenceBuilder& end();
    // Marks the next event's offset.
    SequenceBuilder& label(const std::string& name);

    u32 offset() const { return static_cast<u32>(bytes_.size()); }
    // The events; an error names a label that was used and never marked.
    Result<std::vector<u8>> build() const;

private:
    SequenceBuilder& reference(int event, const std::string& label);

    std::vector<u8> bytes_;
    std::map<std::string, u32> labels_;
    std::vector<std::pair<u32, std::string>> references_;
};

// A wave of the archive. The data is given as the DS stores it (PCM8, PCM16 little-endian or
// IMA-ADPCM with its 4-byte header); its length is a whole number of words.
struct SdatWave {
    u8 format = 0;  // 0 PCM8, 1 PCM16, 2 IMA-ADPCM
    bool loops = false;
    u16 sample_rate = 32728;
    u16 base_period = 0x400;
    u16 loop_start_words = 0;
    std::vector<u8> data;
};

// A note definition of the bank: kinds 1 sampled (a wave of archive `archive`), 2 square
// (duty = wave & 7), 3 noise.
struct SdatNote {
    u16 kind = 1;
    u16 wave = 0;
    u16 archive = 0;
    u8 base_key = 60;
    u8 attack = 127;
    u8 decay = 127;
    u8 sustain = 127;
    u8 release = 127;
    u8 pan = 64;
};

// A program: one note definition (kind 0 program), a key split (16) over keys
// `low_key`..`low_key + notes.size() - 1`, or a region split (17) with a top key per note.
struct SdatProgram {
    u8 kind = 0;
    u8 low_key = 0;
    std::vector<u8> region_tops;
    std::vector<SdatNote> notes;
};

struct SdatSequence {
    std::string name;
    std::vector<u8> events;
    u16 bank = 0;
    u8 volume = 127;
    u8 player = 0;
    // Written as a 0 entry of the sequence list (no record; its file is still written).
    bool absent = false;
};

struct SdatContents {
    std::vector<SdatSequence> sequences;
    std::vector<SdatProgram> programs;  // the one bank
    std::vector<SdatWave> waves;        // the one wave archive
    bool names = true;                  // false: no SYMB block
};

// Where the writer put each file, as offsets from the archive's start.
struct SdatLayout {
    std::vector<u32> sequence_files;   // each SSEQ file
    std::vector<u32> sequence_events;  // each sequence's first event
    u32 bank = 0;
    u32 wave_archive = 0;
};

// An SDAT with SYMB (sequence names; left out when `names` is false), INFO (sequence, bank and wave
// archive records), FAT and the files: one SSEQ per sequence, then the SBNK, then the SWAR. The
// bank's four wave archive slots are left 0 for the program that loads it.
Result<std::vector<u8>> write_sdat(const SdatContents& contents, SdatLayout* layout = nullptr);

}  // namespace orvane::tools
