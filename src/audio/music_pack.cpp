/*
 * Replaces the game's sequences with files: on_sequence_start records a pending request for a
 * player, and the next update hands it to begin, which opens the file, resolves its loop and
 * builds a MusicVoice. Later updates follow the player's state only while its start serial matches
 * the one recorded, setting volume and pause, adding the voice to the mixer once it plays, and
 * stopping it when the player is no longer prepared. Players whose file cannot open are collected
 * in a mask for take_unsilence_mask.
 */
#include "audio/music_pack.h"

#include <cmath>

#include "audio/sound_mixer.h"
#include "audio/vorbis_file.h"
#include "base/text.h"

namespace orvane::audio {

MusicPack::MusicPack(SequenceIndex index, MusicEntries entries)
    : index_(std::move(index)), entries_(std::move(entries)) {}

// The request is replaced and marked pending even when the game's own music plays, so begin still
// runs and ends any replacement this player had.
bool MusicPack::on_sequence_start(u32 player, u32 serial, std::span<const u8> memory, u32 offset) {
    if (player >= players) return false;
    StartRequest& request = requests_[player];
    request = {};
    request.pending = true;
    request.serial = serial;
    if (auto found = index_.find(memory, offset)) request.name = index_.sequence(*found).name;
    if (request.name.empty()) return false;
    if (enabled_) {
        auto entry = entries_.find(normalise_sequence_name(request.name));
        if (entry != entries_.end()) request.entry = &entry->second;
    }
    if (!request.entry) {
        report(Level::info, request.name + " (the game's own) on player " + std::to_string(player));
        // With the name cleared and no entry, begin only resets the player's slot.
        request.name.clear();
        return false;
    }
    return true;
}

void MusicPack::begin(u32 player, const PlayerState& state) {
    StartRequest& request = requests_[player];
    Active& active = active_[player];
    // The old voice fades out; it is replaced here whatever the new request holds.
    if (active.voice) active.voice->stop();
    active = {};
    active.serial = request.serial;
    active.name = std::move(request.name);
    active.entry = request.entry;
    // The finished count at the start lets update tell a stop from a natural end.
    active.finished_at_start = state.finished;
    request = {};
    if (!active.entry) return;

    auto opened = VorbisFile::open(active.entry->file);
    if (!opened) {
        report(Level::warning,
               active.name + ": " + opened.error() + "; the game's own music plays");
        // One bit for each player; the game gets its notes back when the mask is taken.
        unsilence_ |= 1u << player;
        active.entry = nullptr;
        return;
    }
    std::unique_ptr<VorbisFile> file = std::move(*opened);
    const LoopChoice loop =
        resolve_loop(*active.entry, file->sample_rate(), file->length(), file->tags());
    if (!loop.message.empty()) report(Level::warning, active.name + ": " + loop.message);
    std::string how = loop.loop ? ", looping from " + std::to_string(loop.start) + " to " +
                                      std::to_string(loop.end)
                                : std::string(", once");
    report(Level::info,
           active.name + " plays " + path_to_utf8(active.entry->file.filename()) + how);
    // The voice joins the mixer only when update first sees the player playing.
    active.voice = std::make_shared<MusicVoice>(std::move(file), loop.loop, loop.start, loop.end);
}

void MusicPack::update(std::span<const PlayerState, players> states, float master,
                       SoundMixer& mixer) {
    for (u32 p = 0; p < players; ++p) {
        const PlayerState& state = states[p];
        if (requests_[p].pending) begin(p, state);
        Active& active = active_[p];
        // A voice follows only the start whose serial it recorded; otherwise the slot is left
        // unchanged.
        if (!active.voice || active.serial != state.start_serial) continue;
        if (state.prepared) {
            // volume_db10 is in 0.1 dB, so 10^(v/200) is the amplitude: -60 (-6 dB) gives about
            // 0.501.
            const double gain = std::pow(10.0, state.volume_db10 / 200.0) * master *
                                active.entry->volume * music_volume_;
            active.voice->set_target_volume(static_cast<float>(gain));
            active.voice->set_paused(state.paused);
            if (state.playing && !active.in_mixer) {
                mixer.add_voice(active.voice);
                active.in_mixer = true;
            }
            continue;
        }
        // An unchanged finished count means the player was stopped, so the voice fades out; a
        // changed one means the sequence ended itself, so the file plays on to its end.
        if (state.finished == active.finished_at_start) {
            active.voice->stop();
        } else {
            active.voice->stop_looping();
        }
        active = {};
    }
}

u32 MusicPack::take_unsilence_mask() {
    const u32 mask = unsilence_;
    unsilence_ = 0;
    return mask;
}

void MusicPack::stop_all() {
    for (Active& active : active_) {
        if (active.voice) active.voice->stop();
        active = {};
    }
    for (StartRequest& request : requests_) request = {};
}

}  // namespace orvane::audio
