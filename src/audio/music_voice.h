#pragma once

#include <memory>
#include <vector>

#include "audio/resampler.h"
#include "audio/source.h"

namespace orvane::audio {

// One piece of replacement music playing through the mixer: decoded as the resampler asks,
// looping over [loop start, loop end), following a target volume, fading out over 10 ms when
// paused or stopped.
class MusicVoice {
public:
    static constexpr double default_output_rate = 48000.0;
    // Reads of the source in one pass of the resampler's needs.
    static constexpr int reads_per_pass = 3;

    MusicVoice(std::unique_ptr<Source> source, bool loop, u64 loop_start, u64 loop_end,
               double output_rate = default_output_rate);
    MusicVoice(const MusicVoice&) = delete;
    MusicVoice& operator=(const MusicVoice&) = delete;

    // Adds the next n output frames into out (left, right interleaved).
    void mix(float* out, std::size_t n);

    void set_target_volume(float volume) { target_volume_ = volume; }
    void set_paused(bool paused) { paused_ = paused; }
    // Fades out and finishes.
    void stop() { stopping_ = true; }
    // Plays on to the end of the file.
    void stop_looping() { loop_ = false; }

    bool finished() const { return finished_; }
    bool ended() const { return ended_; }
    bool loops() const { return loop_; }
    bool paused() const { return paused_; }
    bool stopping() const { return stopping_; }
    u64 loop_start() const { return loop_start_; }
    u64 loop_end() const { return loop_end_; }
    u64 position() const { return position_; }
    float volume() const { return volume_; }
    float target_volume() const { return target_volume_; }
    float fade() const { return static_cast<float>(fade_steps_) / static_cast<float>(fade_span_); }
    const Source& source() const { return *source_; }

private:
    // Reads what the resampler needs into it; false when the voice has ended.
    void decode(std::size_t needed);

    std::unique_ptr<Source> source_;
    bool loop_;
    u64 loop_start_;
    u64 loop_end_;
    Resampler resampler_;
    u64 position_ = 0;
    bool ended_ = false;
    float volume_ = 0.0f;
    float target_volume_ = 1.0f;
    // Both change by 1 / (output rate × 10 ms) an output frame; the fade is counted in those
    // steps so that it reaches 0 and 1 exactly.
    float step_;
    int fade_span_;
    int fade_steps_;
    bool paused_ = false;
    bool stopping_ = false;
    bool finished_ = false;
    bool started_ = false;
    std::vector<float> decoded_;
    std::vector<float> resampled_;
};

}  // namespace orvane::audio
