#pragma once

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "audio/music_ini.h"
#include "audio/music_voice.h"
#include "audio/sequence_index.h"

namespace orvane::audio {

class SoundMixer;

// What the pack needs to know of one sequence player each frame.
struct PlayerState {
    bool prepared = false;
    bool playing = false;
    bool paused = false;
    u32 start_serial = 0;
    u32 finished = 0;
    s32 volume_db10 = 0;  // 0.1 dB
};

// Replacement music: recognises the game's sequences as they start, silences the game's own
// notes where a file replaces them, and plays that file through the mixer following the
// player's volume, pauses, stops and ends.
class MusicPack {
public:
    static constexpr unsigned players = 16;
    enum class Level { info, warning };
    using Report = std::function<void(Level, const std::string&)>;

    MusicPack(SequenceIndex index, MusicEntries entries);

    // Where the pack's messages go (category "music"); none by default.
    void set_report(Report report) { report_ = std::move(report); }

    // At a sequence start on a player: whether the game's own notes are silenced.
    bool on_sequence_start(u32 player, u32 serial, std::span<const u8> memory, u32 offset);
    // The frame's work: starts, volumes, pauses, stops and ends; voices join the mixer.
    void update(std::span<const PlayerState, players> states, float master, SoundMixer& mixer);
    // Players whose sound the game gets back; cleared by reading.
    u32 take_unsilence_mask();
    // Every replacement fades out; nothing is pending.
    void stop_all();

    void set_enabled(bool on) { enabled_ = on; }
    void set_music_volume(float volume) { music_volume_ = volume; }
    bool enabled() const { return enabled_; }
    float music_volume() const { return music_volume_; }

    const SequenceIndex& index() const { return index_; }
    const MusicEntries& entries() const { return entries_; }
    // The voice replacing a player's sequence now, if any.
    const MusicVoice* voice(u32 player) const {
        return player < players ? active_[player].voice.get() : nullptr;
    }

private:
    struct StartRequest {
        bool pending = false;
        u32 serial = 0;
        std::string name;
        const MusicEntry* entry = nullptr;
    };
    struct Active {
        u32 serial = 0;
        std::string name;
        const MusicEntry* entry = nullptr;
        std::shared_ptr<MusicVoice> voice;
        bool in_mixer = false;
        u32 finished_at_start = 0;
    };

    void report(Level level, const std::string& text) const {
        if (report_) report_(level, text);
    }
    void begin(u32 player, const PlayerState& state);

    SequenceIndex index_;
    MusicEntries entries_;
    std::array<StartRequest, players> requests_{};
    std::array<Active, players> active_{};
    u32 unsilence_ = 0;
    float music_volume_ = 1.0f;
    bool enabled_ = true;
    Report report_;
};

}  // namespace orvane::audio
