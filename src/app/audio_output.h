#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace orvane::app {

// The host's playback queue for stereo 32-bit float frames at 48,000 Hz.
class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    virtual std::uint64_t queued_bytes() = 0;
    virtual void clear() = 0;
    virtual void put(const float* samples, std::uint32_t bytes) = 0;
    virtual void set_paused(bool paused) = 0;
};

// The game's sound on the computer's speakers. The device is opened at the first apply with
// sound on; a failed open leaves the run silent. Frames go into the device's queue, played a
// little faster or slower so that the queue neither runs dry nor grows.
class AudioOutput {
public:
    static constexpr double rate = 48000.0;
    // 50 ms of frames: the depth the pacing aims at.
    static constexpr std::uint64_t aimed_frames = 2400;
    // 0.4 s: more than this is dropped at once.
    static constexpr std::uint64_t most_frames = 19200;
    static constexpr double most_rate_change = 0.005;

    AudioOutput() = default;
    // With a device already open (for tests): opening is not attempted.
    explicit AudioOutput(std::unique_ptr<AudioDevice> device);
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    void apply(bool enabled, std::int64_t volume_percent);
    void queue(std::span<const float> samples);

    bool playing() const { return playing_; }
    double ratio() const { return ratio_; }
    double gain() const { return gain_; }

    // The playback ratio for frames already queued: 1 at the aimed depth, up to 0.5 % faster
    // above it and slower below.
    static double ratio_for(std::uint64_t queued_frames);

private:
    void open();

    std::unique_ptr<AudioDevice> device_;
    bool open_attempted_ = false;
    bool owns_audio_system_ = false;
    bool playing_ = false;
    double gain_ = 1.0;
    double ratio_ = 1.0;
    // The linear step at the ratio continues across frames from the last frame given.
    double phase_ = 0.0;
    float last_left_ = 0.0f;
    float last_right_ = 0.0f;
    std::vector<float> stepped_;
};

}  // namespace orvane::app
