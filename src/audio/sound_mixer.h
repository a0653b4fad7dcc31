#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "audio/music_voice.h"
#include "audio/resampler.h"
#include "base/bytes.h"
#include "base/result.h"

namespace orvane::audio {

// The 44-byte header of a 16-bit stereo 48,000 Hz WAV file holding that many bytes of samples.
std::array<u8, 44> wav_header(u32 data_bytes);

// Turns each frame's console samples into 48,000 Hz output limited to full scale, and keeps it
// in a WAV file when asked.
class SoundMixer {
public:
    static constexpr double game_rate = 32728.0;
    static constexpr double output_rate = 48000.0;
    static constexpr u64 most_data_bytes = 0xFFFFFFD0;

    SoundMixer();
    ~SoundMixer();
    SoundMixer(const SoundMixer&) = delete;
    SoundMixer& operator=(const SoundMixer&) = delete;

    // The console's samples of the frame so far, interleaved left, right.
    void add(float left, float right) {
        frame_input_.push_back(left);
        frame_input_.push_back(right);
    }
    // The frame's samples at 48,000 Hz with the voices added, interleaved; also written to the
    // recording.
    const std::vector<float>& mix_frame();
    // A voice of replacement music, mixed from the next frame until it finishes.
    void add_voice(std::shared_ptr<MusicVoice> voice) { voices_.push_back(std::move(voice)); }
    const std::vector<std::shared_ptr<MusicVoice>>& voices() const { return voices_; }

    // Starts keeping the output in a new file at the path; the error is the text to log.
    Result<> start_recording(const std::filesystem::path& path);
    // Writes the final sizes into the header and closes the file.
    void finish_recording();
    bool recording() const { return file_.is_open(); }
    u64 frames_recorded() const { return frames_recorded_; }
    // True once after a write to the recording failed; the recording has then stopped.
    bool take_recording_failure();

private:
    void record(std::size_t frames);

    Resampler game_resampler_;
    std::vector<float> frame_input_;
    std::vector<float> output_;
    std::vector<std::shared_ptr<MusicVoice>> voices_;
    std::vector<u8> record_bytes_;
    std::ofstream file_;
    u64 frames_recorded_ = 0;
    bool recording_failed_ = false;
};

}  // namespace orvane::audio
