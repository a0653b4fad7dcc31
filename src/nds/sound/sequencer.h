#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "base/bytes.h"
#include "nds/sound/not_done_list.h"

namespace orvane::nds {

class SoundDriver;
class SoundHardware;

// The sound program's sequence player: 16 players with 32 tracks between them read sequences
// of note and control events from main memory once a tick, take instruments from banks and
// waves from wave archives (also in main memory), give the 16 channels to notes by priority,
// run each note's envelope, modulation and sweep, and write the channel registers.
// Sequences, banks and waves are read when they are needed, never copied.
class Sequencer {
public:
    static constexpr std::size_t main_memory_size = 0x400000;
    using MainMemory = std::span<u8, main_memory_size>;

    static constexpr unsigned players = 16;
    static constexpr unsigned tracks = 32;
    static constexpr unsigned channels = 16;
    static constexpr u32 events_per_tick = 65536;
    static constexpr u32 longest_skip = 65536;
    static constexpr u64 longest_skip_events = 1u << 24;

    enum class Phase : u8 { attack, decay, sustain, release };
    enum Kind : u8 { none = 0, sampled = 1, square = 2, noise = 3 };

    struct Player {
        bool prepared = false;
        bool playing = false;
        bool paused = false;
        u8 priority = 64;
        u8 volume = 127;
        s16 volume_offset = 0;
        u16 tempo = 120;
        u16 tempo_ratio = 256;
        u16 tempo_counter = 240;
        u32 bank = 0;
        u32 sequence = 0;
        std::array<s8, 16> tracks{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
        u32 tick_count = 0;
    };

    struct CallEntry {
        u32 address = 0;
        u8 loop_count = 0;
    };

    struct Track {
        bool active = false;
        u32 base = 0;
        u32 position = 0;
        bool note_wait = true;
        bool muted = false;
        bool tie = false;
        bool waiting_for_notes = false;
        bool portamento = false;
        bool condition = true;
        bool channel_mask_set = false;
        u16 program = 0;
        u8 volume = 127;
        u8 expression = 127;
        u8 bend_range = 2;
        u8 priority = 64;
        u8 pan_scale = 127;
        s8 pitch_bend = 0;
        s8 pan = 0;
        s8 pan_offset = 0;
        s8 transpose = 0;
        s16 volume_offset = 0;
        s16 pitch_offset = 0;
        s16 sweep_pitch = 0;
        u8 attack = 255;
        u8 decay = 255;
        u8 sustain = 255;
        u8 release = 255;
        u8 portamento_key = 60;
        u8 portamento_time = 0;
        u8 modulation_type = 0;
        u8 modulation_speed = 16;
        u8 modulation_depth = 0;
        u8 modulation_range = 1;
        u16 modulation_delay = 0;
        u16 channel_mask = 0xFFFF;
        s32 wait = 0;
        std::array<CallEntry, 3> calls{};
        u8 depth = 0;
        // Channels sounding this track's notes, bit n for channel n.
        u16 notes = 0;
    };

    struct ChannelRecord {
        bool active = false;
        bool silenced = false;
        u8 player = 0;
        bool pending = false;
        s32 owner = -1;
        Kind kind = none;
        u8 priority = 0;
        u8 key = 0;
        u8 base_key = 60;
        u8 velocity = 0;
        s8 instrument_pan = 0;
        s32 length = -1;
        u32 wave_address = 0;
        u8 wave_format = 0;
        bool wave_loops = false;
        u8 duty = 0;
        u16 base_period = 0;
        u16 loop_start = 0;
        u32 data_length = 0;
        Phase phase = Phase::attack;
        s32 level = -92544;
        s32 attack_factor = 0;
        s32 decay_rate = 0;
        s32 sustain_level = 0;
        s32 release_rate = 0;
        s32 volume = 0;
        s32 pitch = 0;
        s32 pan = 0;
        u8 modulation_type = 0;
        u8 modulation_speed = 16;
        u8 modulation_depth = 0;
        u8 modulation_range = 1;
        u16 modulation_delay = 0;
        u16 modulation_phase = 0;
        u16 modulation_counter = 0;
        s32 sweep_pitch = 0;
        s32 sweep_length = 0;
        s32 sweep_counter = 0;
        bool sweep_by_frames = false;
        s32 final_volume = -723;
        u32 written_volume = 0xFFFFFFFF;
        u32 written_period = 0xFFFFFFFF;
        u32 written_pan = 0xFFFFFFFF;
    };

    struct PlayerInfo {
        bool prepared = false;
        bool playing = false;
        bool paused = false;
        u32 start_serial = 0;
        u32 finished = 0;
        s32 volume_db10 = 0;
    };

    Sequencer(SoundDriver& driver, SoundHardware& hardware, MainMemory memory);
    Sequencer(const Sequencer&) = delete;
    Sequencer& operator=(const Sequencer&) = delete;

    // Called at every sequence start with (player, start serial, sequence address); true
    // silences the player's own notes.
    std::function<bool(u32 player, u32 serial, u32 sequence)> start_hook;

    // The sequence commands of the sound program; `name` is the command's name for messages.
    void prepare(u32 player, u32 sequence, u32 offset, u32 bank, std::string_view name);
    void start_prepared(u32 player);
    void stop(u32 player);
    void pause(u32 player, bool on, std::string_view name);
    void skip(u32 player, u32 ticks, std::string_view name);
    void set_player_bytes(u32 player, u32 offset, u32 value, u32 size, std::string_view name);
    void set_track_bytes(u32 player, u32 track_mask, u32 offset, u32 value, u32 size,
                         std::string_view name);
    void mute(u32 player, u32 track_mask, u32 how, std::string_view name);
    void set_channel_masks(u32 player, u32 track_mask, u32 mask, std::string_view name);
    void forget_sequences(u32 low, u32 high);
    void forget_banks(u32 low, u32 high);
    void forget_waves(u32 low, u32 high);
    // The records of channels the driver stopped.
    void free_channels(u32 mask);

    // One sound frame: ticks, settings to the notes, channel registers.
    void frame();

    PlayerInfo player_info(u32 player) const;
    void set_silenced(u32 player, bool on);

    bool prepared(u32 player) const { return player < players && players_[player].prepared; }
    u32 prepared_mask() const;
    const Player& player(u32 n) const { return players_[n & 15]; }
    const Track& track(u32 n) const { return tracks_[n & 31]; }
    const ChannelRecord& channel(u32 n) const { return records_[n & 15]; }
    u32 random_state() const { return random_; }
    const NotDoneList& diagnostics() const { return diagnostics_; }
    void count(std::string_view message);

    // Conversions, public for the tests and the benchmark.
    static s32 decibels(s32 level);  // 0-127 → 0.1 dB
    static s32 rate(u32 value);      // attack/decay/release rate rule
    static s32 attack_factor(u32 attack);
    static u32 period_register(s32 pitch, u16 base_period, bool sampled);
    // Divider << 8 | volume byte for a volume in 0.1 dB (before surround).
    static u32 volume_word(s32 volume);

private:
    struct Instrument {
        Kind kind = none;
        u16 wave = 0;
        u16 archive = 0;
        u8 base_key = 60;
        u8 attack = 127;
        u8 decay = 127;
        u8 sustain = 127;
        u8 release = 127;
        u8 pan = 64;
        bool by_address = false;  // kind 4: the wave's address is wave | archive << 16
    };
    // What the 0xA0-0xA2 prefixes ask of the next event.
    struct Prefix {
        bool random = false;
        bool variable = false;
        bool condition = false;
    };

    u8 read8(u32 address);
    u16 read16(u32 address);
    u32 read24(u32 address);
    u32 read32(u32 address);
    u32 next_random();

    bool player_in_range(u32 player, std::string_view name);
    s32 take_track();
    void end_track(unsigned track);
    void release_notes(Track& track, s32 rate);
    void free_record(unsigned channel);
    void stop_hardware(unsigned channel);

    bool run_tick(unsigned player, unsigned track, bool sounding);
    s32 event_value(Track& track, const Prefix& prefix, unsigned player, int kind);
    u32 read_varlen(Track& track);
    void variable_event(unsigned player, Track& track, u8 event, u32 number, s32 x);
    void setting_event(unsigned player, Track& track, u8 event, u8 b);
    s32 variable(unsigned player, u32 number);
    void set_variable(unsigned player, u32 number, s32 value);

    void play_note(unsigned player, unsigned track, u8 key, u8 velocity, s32 duration);
    bool find_instrument(u32 bank, u32 program, u8 key, Instrument& out);
    bool find_wave(u32 bank, const Instrument& instrument, ChannelRecord& record);
    void apply_envelope(ChannelRecord& record, u8 attack, u8 decay, u8 sustain, u8 release);
    void pass_settings(unsigned player, unsigned track);
    void update_record(unsigned channel);

    SoundDriver& driver_;
    SoundHardware& hardware_;
    MainMemory memory_;
    std::array<Player, players> players_{};
    std::array<Track, tracks> tracks_{};
    std::array<ChannelRecord, channels> records_{};
    std::array<u32, players> start_serial_{};
    std::array<u32, players> finished_{};
    u32 silenced_ = 0;
    u32 random_ = 0x12345678;
    u64 events_run_ = 0;
    NotDoneList diagnostics_;
};

}  // namespace orvane::nds
