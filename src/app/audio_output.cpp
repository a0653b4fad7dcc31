/*
 * Plays stereo float frames through an SDL audio device that is opened on the first apply with
 * sound on. The pacing works through queue: each batch is resampled by linear interpolation at a
 * ratio picked from how deep the device queue already is. The fractional position and the last
 * frame are carried across calls so that batches join without a seam. Until apply turns playing
 * on, queue does nothing.
 */
#include "app/audio_output.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/log.h"
#include "base/text.h"

namespace orvane::app {

namespace {

// Owns one SDL device id and closes it on destruction, so the device lives exactly as long as the
// AudioOutput holds it.
class SdlAudioDevice final : public AudioDevice {
public:
    explicit SdlAudioDevice(SDL_AudioDeviceID id) : id_(id) {}
    ~SdlAudioDevice() override { SDL_CloseAudioDevice(id_); }
    std::uint64_t queued_bytes() override { return SDL_GetQueuedAudioSize(id_); }
    void clear() override { SDL_ClearQueuedAudio(id_); }
    void put(const float* samples, std::uint32_t bytes) override {
        SDL_QueueAudio(id_, samples, bytes);
    }
    void set_paused(bool paused) override { SDL_PauseAudioDevice(id_, paused ? 1 : 0); }

private:
    SDL_AudioDeviceID id_;
};

}  // namespace

AudioOutput::AudioOutput(std::unique_ptr<AudioDevice> device)
    : device_(std::move(device)), open_attempted_(true) {}

AudioOutput::~AudioOutput() {
    // The device is closed first, while the audio system it came from is still running.
    device_.reset();
    if (owns_audio_system_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void AudioOutput::open() {
    // Set before anything can fail, so a failed open is not retried at the next apply and the run
    // stays silent.
    open_attempted_ = true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        log_warning("sound",
                    std::string("no sound: the audio system cannot be started: ") + SDL_GetError());
        return;
    }
    // Set as soon as the init succeeds, so the destructor balances it even when the device open
    // below fails.
    owns_audio_system_ = true;
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(rate);
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 2;
    wanted.samples = 1024;
    SDL_AudioSpec obtained{};
    // With no changes allowed, SDL converts to the wanted format itself, so queue can count 8
    // bytes (two floats) per frame whatever the hardware uses.
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (id == 0) {
        log_warning("sound",
                    std::string("no sound: the audio device cannot be opened: ") + SDL_GetError());
        return;
    }
    device_ = std::make_unique<SdlAudioDevice>(id);
    const char* driver = SDL_GetCurrentAudioDriver();
    log_info("sound", format("playing on %s, %d Hz, %d channels, %d frames a buffer",
                             driver ? driver : "an unnamed driver", obtained.freq,
                             obtained.channels, obtained.samples));
}

// The gain is kept even while paused; pausing also clears the queue, so sound from before the
// pause is never played after it.
void AudioOutput::apply(bool enabled, std::int64_t volume_percent) {
    if (enabled && !open_attempted_) open();
    playing_ = enabled && device_ != nullptr;
    if (!device_) return;
    gain_ = static_cast<double>(volume_percent) / 100.0;
    if (playing_) {
        device_->set_paused(false);
    } else {
        device_->set_paused(true);
        device_->clear();
    }
}

// Example: 3600 frames queued gives (3600 - 2400) / 2400 × 0.005 = 0.0025, a ratio of 1.0025, so
// input is stepped through faster and the queue drains; 0 queued gives 0.995; 4800 or more is
// clamped to 1.005.
double AudioOutput::ratio_for(std::uint64_t queued_frames) {
    double off = (static_cast<double>(queued_frames) - static_cast<double>(aimed_frames)) /
                 static_cast<double>(aimed_frames) * most_rate_change;
    return 1.0 + std::clamp(off, -most_rate_change, most_rate_change);
}

void AudioOutput::queue(std::span<const float> samples) {
    // At least one whole stereo frame is needed.
    if (!playing_ || samples.size() < 2) return;
    const std::uint64_t queued = device_->queued_bytes() / 8;
    // A queue over 0.4 s is dropped whole rather than drained slowly.
    if (queued > most_frames) device_->clear();
    ratio_ = ratio_for(queued);

    // Frame 0 is the last one of the previous call; frames 1..n are these.
    const std::size_t frames = samples.size() / 2;
    const auto gain = static_cast<float>(gain_);
    // Frame 0 was already scaled by the gain of its own call; the new frames take the current
    // gain.
    auto frame = [&](std::size_t i, int side) {
        if (i == 0) return side == 0 ? last_left_ : last_right_;
        return samples[2 * (i - 1) + side] * gain;
    };
    stepped_.clear();
    double position = phase_;
    // Example: 4 frames, phase 0.3, ratio 1 gives positions 0.3, 1.3, 2.3 and 3.3; 4.3 needs frame
    // 5 and stops the loop, leaving 4.3 - 4 = 0.3 as the next phase.
    while (true) {
        auto whole = static_cast<std::size_t>(position);
        if (whole + 1 > frames) break;
        auto t = static_cast<float>(position - static_cast<double>(whole));
        for (int side = 0; side < 2; ++side) {
            float a = frame(whole, side);
            float b = frame(whole + 1, side);
            stepped_.push_back(a + (b - a) * t);
        }
        position += ratio_;
    }
    // The new frame 0 is this batch's last frame, so the position is made relative to it.
    phase_ = position - static_cast<double>(frames);
    last_left_ = frame(frames, 0);
    last_right_ = frame(frames, 1);
    auto bytes = static_cast<std::uint32_t>(stepped_.size() * sizeof(float)) & ~3u;
    if (bytes != 0) device_->put(stepped_.data(), bytes);
}

}  // namespace orvane::app
