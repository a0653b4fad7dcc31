/*
 * Plays sequence data from main memory for a set of players sharing a pool of tracks and the sound
 * channels, and is driven once a frame by frame(). Each frame, a playing player's tempo counter is
 * turned into whole ticks, and each tick runs its tracks' events through run_tick, which starts
 * notes in per-channel records through play_note. pass_settings then copies track and player
 * settings into those records, and update_record steps each record's envelope, sweep and
 * modulation and writes SoundHardware registers. Driver commands change players and tracks between
 * frames, and anything not modelled is counted in diagnostics_ by message.
 */
#include "nds/sound/sequencer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "nds/sound/sound_driver.h"
#include "nds/sound/sound_hardware.h"

namespace orvane::nds {

namespace {

// Fixed messages for count(). The list is searched by string_view, so counting one of these again
// allocates nothing.
constexpr const char* kOutside = "sound data outside main memory, read as 0";
constexpr const char* kUnknownEvent = "an unknown sequence event, skipped";
constexpr const char* kNeverWaited = "a track that never waited, which was ended";
constexpr const char* kNoTrack = "a sequence that needed more than the 32 tracks there are";
constexpr const char* kTrackPast15 = "opening a track past 15, which was ignored";
constexpr const char* kReturnNothing = "a return with no call open, which was ignored";
constexpr const char* kProgramPastCount = "a note for a program past the bank's count, not played";
constexpr const char* kKeyOutside = "a note for a key outside its instrument's split, not played";
constexpr const char* kUnknownKind = "a note of an unknown instrument kind, not played";
constexpr const char* kNoArchive =
    "a note from a wave archive past the fourth or not filled in, not played";
constexpr const char* kWavePastCount = "a note for a wave past its archive's count, not played";
constexpr const char* kSkipTooFar = "\"skip ahead in a sequence\" past 65,536 ticks";
constexpr const char* kSkipTooLong =
    "\"skip ahead in a sequence\" past 16,777,216 events, which was left there";

// The order in which play_note considers channels. On equal priority an earlier channel is kept,
// unless a later active one has a lower final volume.
constexpr std::array<u8, 16> kChannelOrder = {4, 5, 6, 7, 2, 0, 3, 1, 8, 9, 10, 11, 14, 12, 15, 13};
// attack_factor's values for attack 109 to 127, one entry per step.
constexpr std::array<u8, 19> kAttackTable = {143, 137, 132, 127, 123, 116, 109, 100, 92, 84,
                                             73,  63,  51,  38,  26,  14,  5,   1,   0};
// Release never takes the level below kLowestRelease. update_record frees a releasing channel once
// its summed volume falls below kSilent.
constexpr s32 kLowestRelease = -185088;
constexpr s32 kSilent = -722;

// Rounds to the nearest integer, halves away from zero.
s64 nearest(double y) {
    return static_cast<s64>(std::round(y));
}

// Lookup tables computed in double precision and rounded with nearest, built once on the first
// call to tables().
struct Tables {
    std::array<s32, 128> decibels{};
    std::array<s32, 768> pitch{};   // nearest((2^(f/768) - 1) * 65536)
    std::array<s32, 128> sine{};    // nearest(sin(s * pi / 64) * 127)
    std::array<u16, 724> volume{};  // divider << 8 | volume byte for -723 ... 0
    Tables() {
        // Level x maps to 400 * log10(x / 127), held at -722 or above, with 0 as -32768 and 127 as
        // 0. For example, x 64 gives nearest(400 * -0.2976) = -119.
        for (int x = 0; x < 128; ++x) {
            if (x == 0) {
                decibels[x] = -32768;
            } else if (x == 127) {
                decibels[x] = 0;
            } else {
                s64 value = nearest(400.0 * std::log10(x / 127.0));
                decibels[x] = static_cast<s32>(std::max<s64>(value, -722));
            }
        }
        // pitch[f] is the part above 1 of 2^(f / 768), in steps of 1/65536. For example, f 384
        // gives nearest(0.41421 * 65536) = 27146.
        for (int f = 0; f < 768; ++f)
            pitch[f] = static_cast<s32>(nearest((std::exp2(f / 768.0) - 1.0) * 65536.0));
        // One full turn in 128 steps, scaled to ±127: s 32 gives 127 and s 96 gives -127.
        for (int s = 0; s < 128; ++s)
            sine[s] =
                static_cast<s32>(nearest(std::sin(s * 3.14159265358979323846 / 64.0) * 127.0));
        // Each volume from -723 to 0 is stored as a divider in bits 8-9 and a byte. The byte is
        // 10^(v / 200) * 127, multiplied by 2, 4 or 16 below -60, -120 and -240 and capped at 127.
        // For example, v -100 gives divider 1 and nearest(0.31623 * 127 * 2) = 80.
        for (int i = 0; i < 724; ++i) {
            const s32 v = i - 723;
            u32 divider = 0;
            double factor = 1;
            if (v < -240) {
                divider = 3;
                factor = 16;
            } else if (v < -120) {
                divider = 2;
                factor = 4;
            } else if (v < -60) {
                divider = 1;
                factor = 2;
            }
            s64 byte = std::min<s64>(nearest(std::pow(10.0, v / 200.0) * 127.0 * factor), 127);
            volume[i] = static_cast<u16>(divider << 8 | static_cast<u32>(byte));
        }
    }
};

const Tables& tables() {
    static const Tables instance;
    return instance;
}

// Each channel has 16 bytes of registers from channel_base. update_record writes control at offset
// 0, pan at 2, source at 4, period at 8, loop start at 10 and length at 12.
u32 channel_register(unsigned channel, unsigned offset) {
    return SoundHardware::channel_base + 16 * channel + offset;
}

s32 clamp_s32(s64 value, s64 low, s64 high) {
    return static_cast<s32>(std::clamp(value, low, high));
}

// Replaces byte `which` through the field's unsigned type, so signed fields take a byte without
// sign extension. Setting byte 1 of an s16 holding 0x0034 to 0xFF gives 0xFF34, which reads as
// -204.
template <typename T>
void set_byte(T& field, unsigned which, u8 byte) {
    using U = std::make_unsigned_t<T>;
    U value = static_cast<U>(field);
    value = static_cast<U>((value & ~(U{0xFF} << (8 * which))) | (U{byte} << (8 * which)));
    field = static_cast<T>(value);
}

}  // namespace

Sequencer::Sequencer(SoundDriver& driver, SoundHardware& hardware, MainMemory memory)
    : driver_(driver), hardware_(hardware), memory_(memory) {
    // Builds the tables here, so they already exist before the first frame.
    tables();
}

void Sequencer::count(std::string_view message) {
    count_not_done(diagnostics_, message);
}

// ---- Conversions -------------------------------------------------------------------------

s32 Sequencer::decibels(s32 level) {
    // Levels at or below 0 give -32768 and levels at or above 127 give 0, so the table is indexed
    // only with 1 to 126.
    if (level <= 0) return -32768;
    if (level >= 127) return 0;
    return tables().decibels[static_cast<std::size_t>(level)];
}

// Turns a 0-127 byte into an envelope step per frame. Below 50 the step is 2v + 1 (49 gives 99).
// From 50 to 125 it is 0x1E00 / (126 - v), so 100 gives 7680 / 26 = 295. 126 and 127 give fixed
// values.
s32 Sequencer::rate(u32 value) {
    value = std::min<u32>(value, 127);
    if (value == 127) return 0xFFFF;
    if (value == 126) return 0x3C00;
    if (value < 50) return static_cast<s32>(2 * value + 1);
    return static_cast<s32>(0x1E00 / (126 - value));
}

// Below 109 the factor is 255 - attack. update_record multiplies the negative level by the factor
// and shifts right by 8, so a larger factor gives a slower attack.
s32 Sequencer::attack_factor(u32 attack) {
    attack = std::min<u32>(attack, 127);
    if (attack < 109) return static_cast<s32>(255 - attack);
    return kAttackTable[attack - 109];
}

// The volume is held to -723 ... 0 before indexing, so -723 is entry 0 and 0 is entry 723.
u32 Sequencer::volume_word(s32 volume) {
    return tables().volume[static_cast<std::size_t>(std::clamp(volume, -723, 0) + 723)];
}

// Turns a pitch in 1/768-octave steps into the timer value. The negated pitch is split by floor
// division into an octave and a fraction f, so pitch 1 gives octave -1 and f 767. base_period is
// scaled by 1 + pitch[f] / 65536, shifted by octave - 16, held to 16 ... 0xFFFF, and subtracted
// from 0x10000. Pitch 0 with base period 0x1000 gives x 0x1000 and register 0xF000. Pitch 768
// halves x to 0x800, giving 0xF800.
u32 Sequencer::period_register(s32 pitch, u16 base_period, bool sampled) {
    const s64 u = -static_cast<s64>(pitch);
    s64 octave = u >= 0 ? u / 768 : -((-u + 767) / 768);
    const s64 f = u - 768 * octave;
    const u64 r = static_cast<u64>(tables().pitch[static_cast<std::size_t>(f)]);
    u64 x = (r + 65536) * base_period;
    const s64 k = octave - 16;
    if (k <= 0) {
        x = -k >= 64 ? 0 : x >> -k;
    } else if (k < 32 && x <= (0xFFFFFFFFu >> k)) {
        x <<= k;
    } else {
        x = 0xFFFF;
    }
    x = std::clamp<u64>(x, 16, 0xFFFF);
    const u32 value = static_cast<u32>(0x10000 - x) & 0xFFFF;
    // Channels that are not sampled get the low two bits cleared.
    return sampled ? value : value & 0xFFFC;
}

// ---- Memory ------------------------------------------------------------------------------

u8 Sequencer::read8(u32 address) {
    // Any address outside the 0x02xxxxxx region reads as 0 and is counted, so sound data that
    // points elsewhere yields zeros. Inside the region, the low 22 bits pick the byte.
    if ((address >> 24) != 0x02) {
        count(kOutside);
        return 0;
    }
    return memory_[address & (main_memory_size - 1)];
}

// Wider reads are little-endian and built from read8, so each byte is checked and wrapped on its
// own.
u16 Sequencer::read16(u32 address) {
    return static_cast<u16>(read8(address) | read8(address + 1) << 8);
}

u32 Sequencer::read24(u32 address) {
    return u32{read16(address)} | u32{read8(address + 2)} << 16;
}

u32 Sequencer::read32(u32 address) {
    return u32{read16(address)} | u32{read16(address + 2)} << 16;
}

// A linear congruential step on random_. Every caller uses only the top 16 bits.
u32 Sequencer::next_random() {
    random_ = random_ * 1664525u + 1013904223u;
    return random_;
}

// ---- Players and tracks ------------------------------------------------------------------

bool Sequencer::player_in_range(u32 player, std::string_view name) {
    // The message carries the command's name, so misses are counted apart for each command.
    if (player < players) return true;
    count("\"" + std::string(name) + "\" for a player past 15, or not prepared");
    return false;
}

u32 Sequencer::prepared_mask() const {
    u32 mask = 0;
    for (unsigned p = 0; p < players; ++p)
        if (players_[p].prepared) mask |= 1u << p;
    return mask;
}

// Hands out the first inactive track, reset to defaults, or -1 when every track is in use.
s32 Sequencer::take_track() {
    for (unsigned t = 0; t < tracks; ++t) {
        if (tracks_[t].active) continue;
        tracks_[t] = Track{};
        tracks_[t].active = true;
        return static_cast<s32>(t);
    }
    return -1;
}

// Clears bit 7 of the control register's top byte and leaves its other bits as they were.
void Sequencer::stop_hardware(unsigned channel) {
    const u32 top = channel_register(channel, 3);
    hardware_.write(top, 1, hardware_.read(top, 1) & 0x7F);
}

// Removes the channel from its owner's note mask before resetting the record, so no track keeps
// pointing at a freed channel.
void Sequencer::free_record(unsigned channel) {
    ChannelRecord& record = records_[channel];
    if (record.owner >= 0) tracks_[static_cast<unsigned>(record.owner)].notes &= ~(1u << channel);
    record = ChannelRecord{};
}

// Moves each channel the track sounds into release at priority 1 and detaches it from the track,
// so the note fades on its own. A negative rate keeps each record's own release rate, and 0xFFFF
// is the step rate() gives for 127.
void Sequencer::release_notes(Track& track, s32 rate_value) {
    for (unsigned c = 0; c < channels; ++c) {
        if ((track.notes & (1u << c)) == 0) continue;
        ChannelRecord& record = records_[c];
        if (rate_value >= 0) record.release_rate = rate_value;
        record.priority = 1;
        record.phase = Phase::release;
        record.owner = -1;
    }
    track.notes = 0;
}

// Position 0 marks a track without a sequence; frame and skip pass over such tracks.
void Sequencer::end_track(unsigned t) {
    Track& track = tracks_[t];
    release_notes(track, -1);
    track.active = false;
    track.position = 0;
}

// Stops the player, resets it and raises start_serial_ before start_hook sees it; the hook's
// answer sets or clears the silenced bit. The first track starts at sequence + offset. If its
// first byte is 0xFE, the following 16-bit mask takes one more track for each set bit 1-15, each
// with position 0 until a 0x93 event opens it. Running short of tracks keeps those already taken.
// With no track at all, the player stays unprepared.
void Sequencer::prepare(u32 p, u32 sequence, u32 offset, u32 bank, std::string_view name) {
    if (!player_in_range(p, name)) return;
    stop(p);
    Player& player = players_[p];
    player = Player{};
    player.bank = bank;
    player.sequence = sequence;
    ++start_serial_[p];
    if (start_hook) {
        if (start_hook(p, start_serial_[p], sequence)) {
            silenced_ |= 1u << p;
        } else {
            silenced_ &= ~(1u << p);
        }
    }
    const s32 first = take_track();
    if (first < 0) {
        count(kNoTrack);
        return;
    }
    Track& track = tracks_[static_cast<unsigned>(first)];
    track.base = sequence;
    track.position = sequence + offset;
    player.tracks[0] = static_cast<s8>(first);
    if (read8(track.position) == 0xFE) {
        const u16 mask = read16(track.position + 1);
        track.position += 3;
        for (unsigned slot = 1; slot < 16; ++slot) {
            if ((mask & (1u << slot)) == 0) continue;
            const s32 more = take_track();
            if (more < 0) break;
            tracks_[static_cast<unsigned>(more)].base = sequence;
            tracks_[static_cast<unsigned>(more)].position = 0;
            player.tracks[slot] = static_cast<s8>(more);
        }
    }
    player.prepared = true;
    // The player's 16 variables are reset to -1 through the driver.
    for (u32 v = 0; v < 16; ++v) driver_.write_variable(p, v, -1, false);
}

// Only a prepared player can start. frame() runs only players that are both prepared and playing.
void Sequencer::start_prepared(u32 p) {
    if (p < players && players_[p].prepared) players_[p].playing = true;
}

// Ends each of the player's tracks, which releases their notes, and clears all three flags. A
// player number out of range is ignored without a count.
void Sequencer::stop(u32 p) {
    if (p >= players) return;
    Player& player = players_[p];
    for (auto& slot : player.tracks) {
        if (slot >= 0) end_track(static_cast<unsigned>(slot));
        slot = -1;
    }
    player.prepared = false;
    player.playing = false;
    player.paused = false;
}

// Pausing releases every note of the player's tracks at the fastest rate. frame() still passes
// settings for a paused player but runs no ticks, and unpausing only clears the flag.
void Sequencer::pause(u32 p, bool on, std::string_view name) {
    if (!player_in_range(p, name)) return;
    Player& player = players_[p];
    player.paused = on;
    if (!on) return;
    for (s8 slot : player.tracks)
        if (slot >= 0) release_notes(tracks_[static_cast<unsigned>(slot)], 0xFFFF);
}

// Runs ticks with sounding false, so waits, loops and variables advance without notes being
// started. When every track ends, the player is stopped without adding to finished_, unlike in
// frame().
void Sequencer::skip(u32 p, u32 ticks, std::string_view name) {
    if (p >= players || !players_[p].prepared) {
        count("\"" + std::string(name) + "\" for a player past 15, or not prepared");
        return;
    }
    if (ticks > longest_skip) {
        count(kSkipTooFar);
        ticks = longest_skip;
    }
    Player& player = players_[p];
    // The event budget is measured from events_run_ at the start of this skip.
    const u64 events_before = events_run_;
    for (u32 i = 0; i < ticks; ++i) {
        // Each tick may read 65,536 events a track: a skip of many ticks is held to a budget so
        // that one command cannot keep the sound program for minutes.
        if (events_run_ - events_before > longest_skip_events) {
            count(kSkipTooLong);
            return;
        }
        bool running = false;
        for (auto& slot : player.tracks) {
            if (slot < 0 || tracks_[static_cast<unsigned>(slot)].position == 0) continue;
            if (run_tick(p, static_cast<unsigned>(slot), false)) {
                running = true;
            } else {
                end_track(static_cast<unsigned>(slot));
                slot = -1;
            }
        }
        if (!running) {
            stop(p);
            return;
        }
        ++player.tick_count;
    }
}

// Writes up to 4 bytes of value, low byte first, at consecutive offsets of the player's layout.
// Size 2 at offset 24 sets both bytes of tempo. Each byte at an offset with no field is counted
// separately.
void Sequencer::set_player_bytes(u32 p, u32 offset, u32 value, u32 size, std::string_view name) {
    if (!player_in_range(p, name)) return;
    Player& player = players_[p];
    for (u32 i = 0; i < std::min<u32>(size, 4); ++i) {
        const u8 byte = static_cast<u8>(value >> (8 * i));
        const u32 at = offset + i;
        switch (at) {
            case 4:
                player.priority = byte;
                break;
            case 5:
                player.volume = byte;
                break;
            case 6:
            case 7:
                set_byte(player.volume_offset, at - 6, byte);
                break;
            case 24:
            case 25:
                set_byte(player.tempo, at - 24, byte);
                break;
            case 26:
            case 27:
                set_byte(player.tempo_ratio, at - 26, byte);
                break;
            default:
                count("setting a sequence player's value at offset " + std::to_string(at));
                break;
        }
    }
}

// The same byte-by-byte scheme, applied to each track named in track_mask that the player holds.
// An offset with no field is counted once per byte and track.
void Sequencer::set_track_bytes(u32 p, u32 track_mask, u32 offset, u32 value, u32 size,
                                std::string_view name) {
    if (!player_in_range(p, name)) return;
    for (unsigned slot = 0; slot < 16; ++slot) {
        const s8 index = players_[p].tracks[slot];
        if ((track_mask & (1u << slot)) == 0 || index < 0) continue;
        Track& t = tracks_[static_cast<unsigned>(index)];
        for (u32 i = 0; i < std::min<u32>(size, 4); ++i) {
            const u8 byte = static_cast<u8>(value >> (8 * i));
            const u32 at = offset + i;
            switch (at) {
                case 1:
                    t.pan_scale = byte;
                    break;
                case 2:
                case 3:
                    set_byte(t.program, at - 2, byte);
                    break;
                case 4:
                    t.volume = byte;
                    break;
                case 5:
                    t.expression = byte;
                    break;
                case 6:
                    t.pitch_bend = static_cast<s8>(byte);
                    break;
                case 7:
                    t.bend_range = byte;
                    break;
                case 8:
                    t.pan = static_cast<s8>(byte);
                    break;
                case 9:
                    t.pan_offset = static_cast<s8>(byte);
                    break;
                case 10:
                case 11:
                    set_byte(t.volume_offset, at - 10, byte);
                    break;
                case 12:
                case 13:
                    set_byte(t.pitch_offset, at - 12, byte);
                    break;
                case 14:
                    t.attack = byte;
                    break;
                case 15:
                    t.decay = byte;
                    break;
                case 16:
                    t.sustain = byte;
                    break;
                case 17:
                    t.release = byte;
                    break;
                case 18:
                    t.priority = byte;
                    break;
                case 19:
                    t.transpose = static_cast<s8>(byte);
                    break;
                case 20:
                    t.portamento_key = byte;
                    break;
                case 21:
                    t.portamento_time = byte;
                    break;
                case 22:
                case 23:
                    set_byte(t.sweep_pitch, at - 22, byte);
                    break;
                case 24:
                    t.modulation_type = byte;
                    break;
                case 25:
                    t.modulation_speed = byte;
                    break;
                case 26:
                    t.modulation_depth = byte;
                    break;
                case 27:
                    t.modulation_range = byte;
                    break;
                case 28:
                case 29:
                    set_byte(t.modulation_delay, at - 28, byte);
                    break;
                case 30:
                case 31:
                    set_byte(t.channel_mask, at - 30, byte);
                    break;
                default:
                    count("setting a track's value at offset " + std::to_string(at));
                    break;
            }
        }
    }
}

// how 0 unmutes and any other value mutes. 2 also releases the notes at their own rate and 3 at
// the fastest rate. play_note returns early for a muted track.
void Sequencer::mute(u32 p, u32 track_mask, u32 how, std::string_view name) {
    if (!player_in_range(p, name)) return;
    for (unsigned slot = 0; slot < 16; ++slot) {
        const s8 index = players_[p].tracks[slot];
        if ((track_mask & (1u << slot)) == 0 || index < 0) continue;
        Track& t = tracks_[static_cast<unsigned>(index)];
        t.muted = how != 0;
        if (how == 2) release_notes(t, -1);
        if (how == 3) release_notes(t, 0xFFFF);
    }
}

// Setting the mask here also marks it as set, after which play_note no longer takes away the
// driver's reserved set 1 for this track.
void Sequencer::set_channel_masks(u32 p, u32 track_mask, u32 mask, std::string_view name) {
    if (!player_in_range(p, name)) return;
    for (unsigned slot = 0; slot < 16; ++slot) {
        const s8 index = players_[p].tracks[slot];
        if ((track_mask & (1u << slot)) == 0 || index < 0) continue;
        Track& t = tracks_[static_cast<unsigned>(index)];
        t.channel_mask = static_cast<u16>(mask & 0xFFFF);
        t.channel_mask_set = true;
    }
}

// Stops each prepared player with a track whose current position lies between low and high, both
// ends included.
void Sequencer::forget_sequences(u32 low, u32 high) {
    for (u32 p = 0; p < players; ++p) {
        if (!players_[p].prepared) continue;
        bool uses = false;
        for (s8 slot : players_[p].tracks) {
            if (slot < 0) continue;
            const u32 position = tracks_[static_cast<unsigned>(slot)].position;
            uses = uses || (position >= low && position <= high);
        }
        if (uses) stop(p);
    }
}

// Compares only the player's bank address with the range.
void Sequencer::forget_banks(u32 low, u32 high) {
    for (u32 p = 0; p < players; ++p)
        if (players_[p].prepared && players_[p].bank >= low && players_[p].bank <= high) stop(p);
}

// Stops and frees sampled channels whose wave data address lies between low and high. Square and
// noise channels are left alone.
void Sequencer::forget_waves(u32 low, u32 high) {
    for (unsigned c = 0; c < channels; ++c) {
        const ChannelRecord& record = records_[c];
        if (!record.active || record.kind != sampled) continue;
        if (record.wave_address < low || record.wave_address > high) continue;
        stop_hardware(c);
        free_record(c);
    }
}

// Frees the records without writing any hardware register.
void Sequencer::free_channels(u32 mask) {
    for (unsigned c = 0; c < channels; ++c)
        if ((mask & (1u << c)) && records_[c].active) free_record(c);
}

// volume_db10 is the player's volume on the decibels scale plus its offset, so volume 127 with
// offset -50 gives -50.
Sequencer::PlayerInfo Sequencer::player_info(u32 p) const {
    PlayerInfo info;
    if (p >= players) return info;
    const Player& player = players_[p];
    info.prepared = player.prepared;
    info.playing = player.playing;
    info.paused = player.paused;
    info.start_serial = start_serial_[p];
    info.finished = finished_[p];
    info.volume_db10 = decibels(player.volume) + player.volume_offset;
    return info;
}

// Sets the player's bit for notes started later, and the flag of each record it owns now. Released
// records, whose owner is -1, keep their flag.
void Sequencer::set_silenced(u32 p, bool on) {
    if (p >= players) return;
    if (on) {
        silenced_ |= 1u << p;
    } else {
        silenced_ &= ~(1u << p);
    }
    for (auto& record : records_)
        if (record.active && record.owner >= 0 && record.player == p) record.silenced = on;
}

// ---- Variables ---------------------------------------------------------------------------

s32 Sequencer::variable(unsigned player, u32 number) {
    // Variables live in the driver; the sequencer keeps none of its own.
    return driver_.read_variable(player, number);
}

void Sequencer::set_variable(unsigned player, u32 number, s32 value) {
    driver_.write_variable(player, number, value, true);
}

// ---- Ticks -------------------------------------------------------------------------------

u32 Sequencer::read_varlen(Track& track) {
    // Reads up to 4 bytes of 7 bits each, high part first, and stops after a byte with bit 7
    // clear. For example, 0x81 0x00 gives 128.
    u32 value = 0;
    for (int i = 0; i < 4; ++i) {
        const u8 byte = read8(track.position++);
        value = value << 7 | (byte & 0x7F);
        if ((byte & 0x80) == 0) break;
    }
    return value;
}

// Kinds of value argument: 0 u8, 1 s16, 2 varlen.
s32 Sequencer::event_value(Track& track, const Prefix& prefix, unsigned player, int kind) {
    // A prefix replaces the argument. The random prefix reads two s16 bounds and answers low + ((r
    // * (high - low + 1)) >> 16), so bounds 10 and 20 with r 0x8000 give 10 + 5 = 15. The variable
    // prefix reads a variable number. Only without a prefix is `kind` used.
    if (prefix.random) {
        const s64 low = static_cast<s16>(read16(track.position));
        const s64 high = static_cast<s16>(read16(track.position + 2));
        track.position += 4;
        const s64 r = static_cast<s64>(next_random() >> 16);
        return static_cast<s32>(low + ((r * (high - low + 1)) >> 16));
    }
    if (prefix.variable) return variable(player, read8(track.position++));
    switch (kind) {
        case 0:
            return read8(track.position++);
        case 1: {
            const s16 value = static_cast<s16>(read16(track.position));
            track.position += 2;
            return value;
        }
        default:
            return static_cast<s32>(read_varlen(track));
    }
}

void Sequencer::variable_event(unsigned player, Track& track, u8 event, u32 number, s32 x) {
    const s32 v = variable(player, number);
    // Results are stored as s16, so they wrap: 0x7FFF + 1 stores -32768.
    auto store = [&](s64 value) { set_variable(player, number, static_cast<s16>(value)); };
    switch (event) {
        case 0xB0:
            store(x);
            break;
        case 0xB1:
            store(s64{v} + x);
            break;
        case 0xB2:
            store(s64{v} - x);
            break;
        case 0xB3:
            store(s64{v} * x);
            break;
        case 0xB4:
            // Division by 0 leaves the variable as it was.
            if (x != 0) store(s64{v} / x);
            break;
        case 0xB5:
            // Shifts of 16 or more give 0 to the left, and the sign (-1 or 0) to the right.
            if (x >= 0) {
                store(x >= 16 ? 0 : static_cast<s64>(static_cast<u64>(s64{v}) << x));
            } else {
                store(-s64{x} >= 16 ? (v < 0 ? -1 : 0) : s64{v} >> -s64{x});
            }
            break;
        case 0xB6: {
            // Stores a random number from 0 to |x|, negated when x is negative.
            const s64 r = (static_cast<s64>(next_random() >> 16) * (std::abs(s64{x}) + 1)) >> 16;
            store(x < 0 ? -r : r);
            break;
        }
        case 0xB7:
            break;
        case 0xB8:
            // Events 0xB8-0xBD only set the track's condition for later events carrying the
            // condition prefix.
            track.condition = v == x;
            break;
        case 0xB9:
            track.condition = v >= x;
            break;
        case 0xBA:
            track.condition = v > x;
            break;
        case 0xBB:
            track.condition = v <= x;
            break;
        case 0xBC:
            track.condition = v < x;
            break;
        case 0xBD:
            track.condition = v != x;
            break;
        default:
            break;
    }
}

void Sequencer::setting_event(unsigned player, Track& t, u8 event, u8 b) {
    switch (event) {
        case 0xC0:
            // Pan is centred on 64, so 64 gives 0.
            t.pan = static_cast<s8>(b - 64);
            break;
        case 0xC1:
            t.volume = b;
            break;
        case 0xC2:
            players_[player].volume = b;
            break;
        case 0xC3:
            t.transpose = static_cast<s8>(b);
            break;
        case 0xC4:
            t.pitch_bend = static_cast<s8>(b);
            break;
        case 0xC5:
            t.bend_range = b;
            break;
        case 0xC6:
            t.priority = b;
            break;
        case 0xC7:
            t.note_wait = (b & 1) != 0;
            break;
        case 0xC8:
            t.tie = (b & 1) != 0;
            // Changing tie releases the track's sounding notes.
            release_notes(t, -1);
            break;
        case 0xC9:
            // The portamento start key is stored with the track's transpose already added.
            t.portamento_key = static_cast<u8>(b + t.transpose);
            t.portamento = true;
            break;
        case 0xCA:
            t.modulation_depth = b;
            break;
        case 0xCB:
            t.modulation_speed = b;
            break;
        case 0xCC:
            t.modulation_type = b;
            break;
        case 0xCD:
            t.modulation_range = b;
            break;
        case 0xCE:
            t.portamento = (b & 1) != 0;
            break;
        case 0xCF:
            t.portamento_time = b;
            break;
        case 0xD0:
            t.attack = b;
            break;
        case 0xD1:
            t.decay = b;
            break;
        case 0xD2:
            t.sustain = b;
            break;
        case 0xD3:
            t.release = b;
            break;
        case 0xD4:
            // Opens a loop at the position after the argument with b repeats. 0 loops for ever and
            // 2 runs the body twice. At depth 3 the loop is not opened.
            if (t.depth < 3) t.calls[t.depth++] = {t.position, b};
            break;
        case 0xD5:
            t.expression = b;
            break;
        default:
            break;
    }
}

// Runs one tick of one track. First it counts down its notes' lengths and tick-based sweeps; then,
// unless the track is waiting, it reads events until one sets a wait. Answers false when 0xFF ends
// the track under a holding condition, or when more than events_per_tick events pass without a
// wait; callers then end the track. With sounding false, notes are read but not played.
bool Sequencer::run_tick(unsigned p, unsigned index, bool sounding) {
    Track& t = tracks_[index];
    for (unsigned c = 0; c < channels; ++c) {
        if ((t.notes & (1u << c)) == 0) continue;
        ChannelRecord& record = records_[c];
        if (record.length > 0) --record.length;
        if (!record.sweep_by_frames && record.sweep_counter < record.sweep_length)
            ++record.sweep_counter;
    }
    // A note of duration 0 under note-wait makes the track wait until all its notes have ended.
    if (t.waiting_for_notes) {
        if (t.notes != 0) return true;
        t.waiting_for_notes = false;
    }
    // A wait of 3 set on one tick reads the next events three ticks later.
    if (t.wait > 0) {
        --t.wait;
        if (t.wait > 0) return true;
    }
    Prefix prefix;
    u32 events = 0;
    while (t.wait == 0 && !t.waiting_for_notes) {
        ++events_run_;
        // Allows events_per_tick events in one tick; the next attempt ends the track.
        if (events++ == events_per_tick) {
            count(kNeverWaited);
            return false;
        }
        const u8 event = read8(t.position++);
        // Prefixes only set flags. They apply to the next event and are cleared once it is read,
        // whether or not it holds.
        if (event == 0xA0) {
            prefix.random = true;
            continue;
        }
        if (event == 0xA1) {
            prefix.variable = true;
            continue;
        }
        if (event == 0xA2) {
            prefix.condition = true;
            continue;
        }
        const Prefix now = prefix;
        prefix = Prefix{};
        // An event whose condition fails still reads all its arguments, so the position stays in
        // step with the data.
        const bool holds = !now.condition || t.condition;
        // Events below 0x80 are notes: the event byte is the key, followed by a velocity byte and
        // a varlen duration held at 0 or above.
        if (event < 0x80) {
            const u8 velocity = read8(t.position++);
            const s32 duration = std::max(event_value(t, now, p, 2), 0);
            if (!holds) continue;
            if (sounding) play_note(p, index, event, velocity, duration);
            if (t.note_wait) {
                t.wait = duration;
                if (duration == 0) t.waiting_for_notes = true;
            }
            continue;
        }
        switch (event) {
            case 0x80: {
                const s32 ticks = event_value(t, now, p, 2);
                if (holds) t.wait = std::max(ticks, 0);
                break;
            }
            case 0x81: {
                const u32 program = static_cast<u32>(event_value(t, now, p, 2));
                if (holds && program < 0x10000) t.program = static_cast<u16>(program);
                break;
            }
            // Points the player's track in `slot` at sequence + the 24-bit offset. The slot must
            // already hold a track taken by prepare. An empty slot, or one holding this very
            // track, is left unchanged.
            case 0x93: {
                const u8 slot = read8(t.position);
                const u32 offset = read24(t.position + 1);
                t.position += 4;
                if (!holds) break;
                if (slot > 15) {
                    count(kTrackPast15);
                    break;
                }
                const s8 other = players_[p].tracks[slot];
                if (other >= 0 && static_cast<unsigned>(other) != index) {
                    Track& opened = tracks_[static_cast<unsigned>(other)];
                    opened.base = players_[p].sequence;
                    opened.position = players_[p].sequence + offset;
                }
                break;
            }
            // 0x94 jumps and 0x95 calls, both to base + the 24-bit offset. A call made at depth 3
            // is skipped, and the track continues after the event.
            case 0x94:
            case 0x95: {
                const u32 offset = read24(t.position);
                t.position += 3;
                if (!holds) break;
                if (event == 0x95) {
                    if (t.depth >= 3) break;
                    t.calls[t.depth++] = {t.position, 0};
                }
                t.position = t.base + offset;
                break;
            }
            case 0xE0:
            case 0xE1:
            case 0xE3: {
                const s32 value = event_value(t, now, p, 1);
                if (!holds) break;
                if (event == 0xE0) t.modulation_delay = static_cast<u16>(value);
                if (event == 0xE1) players_[p].tempo = static_cast<u16>(value);
                if (event == 0xE3) t.sweep_pitch = static_cast<s16>(value);
                break;
            }
            // The 16-bit argument is read and dropped.
            case 0xE2:
                event_value(t, now, p, 1);
                break;
            case 0xFC:
                // Closes the innermost loop or call: a count of 1 leaves it, and any other count
                // jumps back, counting down unless it is 0.
                if (!holds || t.depth == 0) break;
                {
                    CallEntry& top = t.calls[t.depth - 1];
                    if (top.loop_count == 1) {
                        --t.depth;
                    } else {
                        if (top.loop_count != 0) --top.loop_count;
                        t.position = top.address;
                    }
                }
                break;
            case 0xFD:
                if (!holds) break;
                if (t.depth == 0) {
                    count(kReturnNothing);
                    break;
                }
                // Returns to the address saved by the innermost entry, whether a call or a loop
                // opened it.
                t.position = t.calls[--t.depth].address;
                break;
            case 0xFE:
                // A track-mask header met in the middle of a sequence; its 2 bytes are skipped.
                t.position += 2;
                break;
            case 0xFF:
                // 0xFF ends the track only when its condition holds; otherwise reading continues.
                if (holds) return false;
                break;
            default:
                // Other ranges are skipped by their argument size: one byte for 0xD6-0xDF and two
                // for 0xE4-0xEF. Anything else is counted, and reading continues at the next byte.
                if (event >= 0xB0 && event <= 0xBD) {
                    const u8 number = read8(t.position++);
                    const s32 x = event_value(t, now, p, 1);
                    if (holds) variable_event(p, t, event, number, x);
                } else if (event >= 0xC0 && event <= 0xD5) {
                    const s32 b = event_value(t, now, p, 0);
                    if (holds) setting_event(p, t, event, static_cast<u8>(b));
                } else if (event >= 0xD6 && event <= 0xDF) {
                    ++t.position;
                } else if (event >= 0xE4 && event <= 0xEF) {
                    t.position += 2;
                } else {
                    count(kUnknownEvent);
                }
                break;
        }
    }
    return true;
}

// ---- Notes -------------------------------------------------------------------------------

bool Sequencer::find_instrument(u32 bank, u32 program, u8 key, Instrument& out) {
    // The bank holds a program count at 0x38 and 4-byte entries from 0x3C. Each entry has the kind
    // in its low byte and the offset from the bank above it.
    if (program >= read32(bank + 0x38)) {
        count(kProgramPastCount);
        return false;
    }
    const u32 entry = read32(bank + 0x3C + 4 * program);
    u32 kind = entry & 0xFF;
    u32 at = bank + (entry >> 8);
    // Kind 16 is a key range: a low and a high key, then 12-byte entries indexed by key - low. Key
    // 60 with low 48 reads entry 12, at + 2 + 144.
    if (kind == 16) {
        const u8 low = read8(at);
        const u8 high = read8(at + 1);
        if (key < low || key > high) {
            count(kKeyOutside);
            return false;
        }
        const u32 split = at + 2 + 12 * u32{static_cast<u8>(key - low)};
        kind = read16(split);
        at = split + 2;
    } else if (kind == 17) {
        // Kind 17 holds 8 top keys and takes the first region whose top is at or above the key.
        u32 region = 8;
        for (u32 r = 0; r < 8 && region == 8; ++r)
            if (read8(at + r) >= key) region = r;
        if (region == 8) {
            count(kKeyOutside);
            return false;
        }
        const u32 split = at + 8 + 12 * region;
        kind = read16(split);
        at = split + 2;
    }
    if (kind < 1 || kind > 4) {
        count(kUnknownKind);
        return false;
    }
    // The chosen entry's 16-bit kind must be 1-4. 2 is square and 3 noise; 1 and 4 are sampled,
    // and 4 gives the wave's address directly.
    out.kind = kind == 2 ? square : kind == 3 ? noise : sampled;
    out.wave = read16(at);
    out.archive = read16(at + 2);
    out.base_key = read8(at + 4);
    out.attack = read8(at + 5);
    out.decay = read8(at + 6);
    out.sustain = read8(at + 7);
    out.release = read8(at + 8);
    out.pan = read8(at + 9);
    out.by_address = kind == 4;
    return true;
}

bool Sequencer::find_wave(u32 bank, const Instrument& instrument, ChannelRecord& record) {
    u32 wave = 0;
    if (instrument.by_address) {
        wave = u32{instrument.wave} | u32{instrument.archive} << 16;
    } else {
        // Archive slots 0-3 sit 8 bytes apart from bank + 0x18. A slot above 3, or one holding 0,
        // gives no archive.
        const u32 archive =
            instrument.archive > 3 ? 0 : read32(bank + 0x18 + 8 * instrument.archive);
        if (archive == 0) {
            count(kNoArchive);
            return false;
        }
        if (instrument.wave >= read32(archive + 0x38)) {
            count(kWavePastCount);
            return false;
        }
        const u32 entry = read32(archive + 0x3C + 4 * u32{instrument.wave});
        // An entry of 0x02000000 or above is taken as an address; anything smaller is an offset
        // from the archive.
        wave = entry >= 0x02000000 ? entry : archive + entry;
    }
    record.kind = sampled;
    record.wave_format = read8(wave) & 3;
    record.wave_loops = read8(wave + 1) != 0;
    record.base_period = read16(wave + 4);
    record.loop_start = read16(wave + 6);
    // The wave header is 12 bytes; its length keeps 22 bits, and the data follows the header.
    record.data_length = read32(wave + 8) & 0x3FFFFF;
    record.wave_address = wave + 12;
    return true;
}

void Sequencer::apply_envelope(ChannelRecord& record, u8 attack, u8 decay, u8 sustain, u8 release) {
    record.attack_factor = attack_factor(attack);
    record.decay_rate = rate(decay);
    // Sustain becomes a level in the envelope's units (decibels * 128) so it can be compared with
    // record.level. Sustain 64 gives -119 * 128 = -15232.
    record.sustain_level = decibels(std::min<s32>(sustain, 127)) * 128;
    record.release_rate = rate(release);
}

// Starts a note on a channel or, for a tie with a note already sounding, retunes the
// lowest-numbered channel the track sounds. Finish writes the played key into portamento_key on
// every return, muted and failed ones included, so the next note's portamento starts from it.
void Sequencer::play_note(unsigned p, unsigned index, u8 key, u8 velocity, s32 duration) {
    Track& t = tracks_[index];
    Player& player = players_[p];
    const u8 played_key = static_cast<u8>(std::clamp(int{key} + t.transpose, 0, 127));
    struct Finish {
        Track& t;
        u8 key;
        ~Finish() { t.portamento_key = key; }
    } finish{t, played_key};
    if (t.muted) return;

    s32 chosen = -1;
    if (t.tie && t.notes != 0) {
        for (unsigned c = 0; c < channels && chosen < 0; ++c)
            if (t.notes & (1u << c)) chosen = static_cast<s32>(c);
        ChannelRecord& record = records_[static_cast<unsigned>(chosen)];
        record.key = played_key;
        record.velocity = velocity;
    } else {
        Instrument instrument;
        if (!find_instrument(player.bank, t.program, played_key, instrument)) return;
        // The allowed channels are the track's mask, narrowed for square and noise, minus the
        // driver's reserved set 0, and minus set 1 too unless the track's mask was set by
        // set_channel_masks.
        u32 allowed = t.channel_mask;
        if (instrument.kind == square) allowed &= 0x3F00;
        if (instrument.kind == noise) allowed &= 0xC000;
        allowed &= ~driver_.reserved(0);
        if (!t.channel_mask_set) allowed &= ~driver_.reserved(1);
        const u8 priority = static_cast<u8>(std::min(player.priority + t.priority, 255));

        s32 best = -1;
        u32 best_priority = 0;
        // Picks the channel with the lowest priority, where idle channels count as 0 and released
        // ones as 1. The note is dropped only when even that channel outranks it: a channel at 70
        // is not taken by a note at 64, but a channel at equal priority is taken.
        for (u8 c : kChannelOrder) {
            if ((allowed & (1u << c)) == 0) continue;
            const ChannelRecord& record = records_[c];
            const u32 used = record.active ? record.priority : 0;
            if (best < 0 || used < best_priority ||
                (used == best_priority && record.active && used != 0 &&
                 records_[static_cast<unsigned>(best)].final_volume > record.final_volume)) {
                best = c;
                best_priority = used;
            }
        }
        if (best < 0 || best_priority > priority) return;
        const unsigned c = static_cast<unsigned>(best);
        if (records_[c].active) {
            stop_hardware(c);
            free_record(c);
        }
        ChannelRecord& record = records_[c];
        record.active = true;
        record.owner = static_cast<s32>(index);
        record.priority = priority;
        if (instrument.kind == square || instrument.kind == noise) {
            record.kind = instrument.kind;
            // Square and noise share a fixed base period, and the duty comes from the low 3 bits
            // of the wave field.
            record.base_period = 0x1298;
            record.duty = static_cast<u8>(instrument.wave & 7);
        } else if (!find_wave(player.bank, instrument, record)) {
            // A missing wave resets the record and leaves the channel free; any earlier note on it
            // was already stopped.
            record = ChannelRecord{};
            return;
        }
        record.player = static_cast<u8>(p);
        record.silenced = (silenced_ & (1u << p)) != 0;
        record.base_key = instrument.base_key;
        record.velocity = velocity;
        record.key = played_key;
        apply_envelope(record, instrument.attack, instrument.decay, instrument.sustain,
                       instrument.release);
        record.instrument_pan = static_cast<s8>(std::clamp(int{instrument.pan} - 64, -64, 63));
        // A length of -1 never reaches 0, so tied notes and notes of duration 0 play until
        // something releases them.
        record.length = (t.tie || duration == 0) ? -1 : duration;
        // pending makes the next update_record write the channel's full register set.
        record.pending = true;
        t.notes |= static_cast<u16>(1u << c);
        chosen = best;
    }

    ChannelRecord& record = records_[static_cast<unsigned>(chosen)];
    // A track setting of 255 keeps the instrument's envelope value; any other value overrides it,
    // for tied notes too.
    if (t.attack != 255) record.attack_factor = attack_factor(t.attack);
    if (t.decay != 255) record.decay_rate = rate(t.decay);
    if (t.sustain != 255) record.sustain_level = decibels(std::min<s32>(t.sustain, 127)) * 128;
    if (t.release != 255) record.release_rate = rate(t.release);

    s64 sweep = t.sweep_pitch;
    // Keys are 64 units apart. A portamento from key 60 to a played 62 adds -128, so the note
    // starts two keys low and glides up.
    if (t.portamento) sweep += (s64{t.portamento_key} - played_key) * 64;
    record.sweep_pitch = static_cast<s32>(sweep);
    if (t.portamento_time != 0) {
        const s64 time = t.portamento_time;
        // With a portamento time, the sweep is counted in frames: |sweep| * time² >> 11, so sweep
        // 128 with time 16 gives 32768 >> 11 = 16 frames. Without one, it lasts the note's
        // duration in ticks.
        record.sweep_length = clamp_s32((std::abs(sweep) * time * time) >> 11, 0, INT32_MAX);
        record.sweep_by_frames = true;
    } else {
        record.sweep_length = duration;
        record.sweep_by_frames = false;
    }
    record.sweep_counter = 0;
}

// ---- Frames ------------------------------------------------------------------------------

void Sequencer::pass_settings(unsigned p, unsigned index) {
    // Copies the track's combined settings into every channel it sounds. Volume sums four decibel
    // values and two offsets and is held at -32768 or above. Pitch is (bend_range * 64 *
    // pitch_bend) >> 7 plus the offset, so range 2 with bend 64 gives 64. Pan is scaled by
    // pan_scale unless that is 127.
    const Track& t = tracks_[index];
    if (t.notes == 0) return;
    const Player& player = players_[p];
    const s64 volume =
        std::max<s64>(s64{decibels(t.volume)} + decibels(t.expression) + decibels(player.volume) +
                          player.volume_offset + t.volume_offset,
                      -32768);
    const s64 pitch = ((s64{t.bend_range} * 64 * t.pitch_bend) >> 7) + t.pitch_offset;
    s64 pan = t.pan;
    if (t.pan_scale != 127) pan = (pan * t.pan_scale + 64) >> 7;
    pan = std::clamp<s64>(pan + t.pan_offset, -128, 127);
    for (unsigned c = 0; c < channels; ++c) {
        if ((t.notes & (1u << c)) == 0) continue;
        ChannelRecord& record = records_[c];
        record.volume = static_cast<s32>(volume);
        // A released note takes only the volume; its pitch, pan and modulation stay as they were.
        if (record.phase != Phase::release) {
            record.pitch = static_cast<s32>(pitch);
            record.pan = static_cast<s32>(pan);
            record.modulation_type = t.modulation_type;
            record.modulation_speed = t.modulation_speed;
            record.modulation_depth = t.modulation_depth;
            record.modulation_range = t.modulation_range;
            record.modulation_delay = t.modulation_delay;
        }
        // A note whose length has run out goes into release at priority 1.
        if (record.length == 0 && record.phase != Phase::release) {
            record.phase = Phase::release;
            record.priority = 1;
        }
    }
}

// One frame of one channel. A record that is neither pending nor running on the hardware is freed.
// Otherwise the envelope steps, volume, pan and pitch are summed with sweep and modulation, and
// the registers are written.
void Sequencer::update_record(unsigned c) {
    ChannelRecord& r = records_[c];
    if (!r.active) return;
    if (!r.pending && !hardware_.channel_running(c)) {
        free_record(c);
        return;
    }
    switch (r.phase) {
        case Phase::attack:
            // Attack moves the negative level toward 0 by factor / 256 each frame, so -1000 with
            // factor 128 becomes -500. Once factor times -level drops below 256 the shift gives 0,
            // and decay begins.
            r.level = static_cast<s32>(-((s64{r.attack_factor} * -s64{r.level}) >> 8));
            if (r.level == 0) r.phase = Phase::decay;
            break;
        case Phase::decay:
            r.level -= r.decay_rate;
            if (r.level <= r.sustain_level) {
                r.level = r.sustain_level;
                r.phase = Phase::sustain;
            }
            break;
        case Phase::sustain:
            break;
        case Phase::release:
            r.level = std::max(r.level - r.release_rate, kLowestRelease);
            break;
    }
    // level is in 1/128 units; >> 7 puts it on the scale of volume and decibels(velocity).
    s64 volume = (r.level >> 7) + s64{r.volume} + decibels(r.velocity);
    s64 pan = s64{r.instrument_pan} + r.pan;
    s64 pitch = (s64{r.key} - r.base_key) * 64 + r.pitch;
    // The sweep fades out linearly: at counter 0 the whole sweep_pitch is added, and at
    // sweep_length none of it.
    if (r.sweep_pitch != 0 && r.sweep_counter < r.sweep_length)
        pitch += (s64{r.sweep_length} - r.sweep_counter) * r.sweep_pitch / r.sweep_length;
    if (r.modulation_depth != 0 && r.modulation_counter >= r.modulation_delay) {
        // Phase bits 8-14 index the sine. Range 1, depth 127 and sine 127 give m 16129, and the
        // pitch then rises by (16129 * 64) >> 14 = 63, about one key.
        const s64 value = tables().sine[(r.modulation_phase >> 8) & 0x7F];
        const s64 m = s64{r.modulation_range} * value * r.modulation_depth;
        if (r.modulation_type == 1) {
            volume += (m * 60) >> 14;
        } else if (r.modulation_type == 2) {
            pan += (m * 64) >> 14;
        } else if (r.modulation_type == 0) {
            pitch += (m * 64) >> 14;
        }
    }
    // The delay counts frames before modulation starts. After it, the phase advances by speed * 64
    // each frame, within 15 bits.
    if (r.modulation_counter < r.modulation_delay) {
        ++r.modulation_counter;
    } else {
        r.modulation_phase =
            static_cast<u16>((r.modulation_phase + r.modulation_speed * 64) & 0x7FFF);
    }
    if (r.sweep_by_frames && r.sweep_counter < r.sweep_length) ++r.sweep_counter;

    // final_volume is set before the release check, because play_note compares it when choosing a
    // channel.
    r.final_volume = clamp_s32(volume, INT32_MIN, INT32_MAX);
    if (r.phase == Phase::release && volume < kSilent) {
        stop_hardware(c);
        free_record(c);
        return;
    }

    // A non-negative master pan from the driver replaces every channel's own pan.
    const s32 master_pan = driver_.master_pan();
    const u32 pan_byte = master_pan >= 0 ? static_cast<u32>(master_pan) & 0x7F
                                         : static_cast<u32>(std::clamp<s64>(pan + 64, 0, 127));
    u32 word = volume_word(clamp_s32(volume, -723, 0));
    // The divider bits are kept, and the volume byte and pan go through the driver's surround. A
    // silenced record writes a volume word of 0 but keeps running.
    word = (word & 0x300) | driver_.surround(c, word & 0x7F, pan_byte);
    if (r.silenced) word = 0;
    const u32 period = period_register(clamp_s32(pitch, INT32_MIN / 2, INT32_MAX / 2),
                                       r.base_period, r.kind == sampled);

    // A new note stops the channel, writes source, loop start and length for a sample, then the
    // period, and the full control word last. Samples get repeat 1 when they loop and 2 otherwise
    // in bits 27-28, with the format in bits 29-30. Square and noise get 3 in bits 29-30, and
    // square adds its duty in bits 24-26.
    if (r.pending) {
        r.pending = false;
        stop_hardware(c);
        if (r.kind == sampled) {
            hardware_.write(channel_register(c, 4), 4, r.wave_address & 0x07FFFFFF);
            hardware_.write(channel_register(c, 10), 2, r.loop_start);
            hardware_.write(channel_register(c, 12), 4, r.data_length);
        }
        hardware_.write(channel_register(c, 8), 2, period);
        u32 control = word | pan_byte << 16 | SoundHardware::control_start;
        if (r.kind == sampled) {
            const u32 repeat = r.wave_loops ? 1 : 2;
            control |= (repeat | u32{r.wave_format} << 2) << 27;
        } else {
            control |= 3u << 29;
            if (r.kind == square) control |= u32{r.duty} << 24;
        }
        hardware_.write(channel_register(c, 0), 4, control);
    } else {
        // After the start, only registers whose value changed are written again.
        if (word != r.written_volume) hardware_.write(channel_register(c, 0), 2, word);
        if (pan_byte != r.written_pan) hardware_.write(channel_register(c, 2), 1, pan_byte);
        if (period != r.written_period) hardware_.write(channel_register(c, 8), 2, period);
    }
    r.written_volume = word;
    r.written_pan = pan_byte;
    r.written_period = period;
}

// Each frame, tempo_counter gains (tempo * tempo_ratio) >> 8, and every 240 makes one tick. Tempo
// 120 at ratio 256 adds 120, a tick every second frame. Ticks are taken before the gain is added,
// so the first frame after a start runs none.
void Sequencer::frame() {
    for (unsigned p = 0; p < players; ++p) {
        Player& player = players_[p];
        if (!player.prepared || !player.playing) continue;
        bool stopped = false;
        if (!player.paused) {
            unsigned ticks = 0;
            while (player.tempo_counter >= 240) {
                player.tempo_counter = static_cast<u16>(player.tempo_counter - 240);
                ++ticks;
            }
            for (unsigned i = 0; i < ticks && !stopped; ++i) {
                bool running = false;
                for (auto& slot : player.tracks) {
                    if (slot < 0 || tracks_[static_cast<unsigned>(slot)].position == 0) continue;
                    if (run_tick(p, static_cast<unsigned>(slot), true)) {
                        running = true;
                    } else {
                        end_track(static_cast<unsigned>(slot));
                        slot = -1;
                    }
                }
                // A tick in which no track runs ends the player and adds to finished_, which
                // player_info reports.
                if (!running) {
                    ++finished_[p];
                    stop(p);
                    stopped = true;
                } else {
                    ++player.tick_count;
                }
            }
            if (stopped) continue;
            player.tempo_counter = static_cast<u16>(
                player.tempo_counter + ((u32{player.tempo} * player.tempo_ratio) >> 8));
        }
        // Settings are passed for a paused player too. Every channel record is updated each frame,
        // including released ones whose owner is gone.
        for (s8 slot : player.tracks)
            if (slot >= 0) pass_settings(p, static_cast<unsigned>(slot));
    }
    for (unsigned c = 0; c < channels; ++c) update_record(c);
}

}  // namespace orvane::nds
