/*
 * Turns the console's per-frame samples into clamped 48,000 Hz stereo and can stream that output
 * into a WAV file. add buffers input, and mix_frame resamples it, adds the music voices, clamps
 * and passes the frame to record. start_recording writes a header with a zero size, record appends
 * 16-bit samples and counts frames, and finish_recording rewrites the header with the counted
 * size. A failed write ends the recording and leaves a flag for take_recording_failure.
 */
#include "audio/sound_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/text.h"

namespace orvane::audio {

std::array<u8, 44> wav_header(u32 data_bytes) {
    std::array<u8, 44> header{};
    u8* p = header.data();
    std::memcpy(p, "RIFF", 4);
    // The RIFF size counts everything after its own eight bytes: the 36 header bytes past it plus
    // the data.
    write_le32(p + 4, data_bytes + 36);
    std::memcpy(p + 8, "WAVE", 4);
    std::memcpy(p + 12, "fmt ", 4);
    write_le32(p + 16, 16);
    write_le16(p + 20, 1);
    write_le16(p + 22, 2);
    write_le32(p + 24, 48000);
    // Bytes a second and block size follow from 2 channels of 2 bytes: 48,000 × 4 = 192,000.
    write_le32(p + 28, 192000);
    write_le16(p + 32, 4);
    write_le16(p + 34, 16);
    std::memcpy(p + 36, "data", 4);
    write_le32(p + 40, data_bytes);
    return header;
}

SoundMixer::SoundMixer() : game_resampler_(game_rate, output_rate) {}

SoundMixer::~SoundMixer() {
    finish_recording();
}

const std::vector<float>& SoundMixer::mix_frame() {
    game_resampler_.push(frame_input_);
    frame_input_.clear();
    output_.clear();
    // SIZE_MAX takes every frame the buffered input allows.
    const std::size_t frames = game_resampler_.resample(SIZE_MAX, output_);
    for (const auto& voice : voices_) voice->mix(output_.data(), frames);
    // Finished voices are dropped only after mixing, so their last samples still reach this frame.
    std::erase_if(voices_, [](const auto& voice) { return voice->finished(); });
    for (float& value : output_) value = std::clamp(value, -1.0f, 1.0f);
    if (file_.is_open() && frames > 0) record(frames);
    return output_;
}

void SoundMixer::record(std::size_t frames) {
    record_bytes_.resize(output_.size() * 2);
    for (std::size_t i = 0; i < output_.size(); ++i) {
        // After the clamp the product stays within ±32767, so the cast to s16 cannot wrap.
        auto sample = static_cast<s16>(std::lround(output_[i] * 32767.0f));
        write_le16(record_bytes_.data() + 2 * i, static_cast<u16>(sample));
    }
    file_.write(reinterpret_cast<const char*>(record_bytes_.data()),
                static_cast<std::streamsize>(record_bytes_.size()));
    file_.flush();
    if (!file_) {
        // The header keeps the frames known to be written; the rest of the run goes unrecorded.
        recording_failed_ = true;
        // The stream's error state is cleared so finish_recording can still seek and rewrite the
        // header.
        file_.clear();
        finish_recording();
        return;
    }
    frames_recorded_ += frames;
}

Result<> SoundMixer::start_recording(const std::filesystem::path& path) {
    finish_recording();
    frames_recorded_ = 0;
    recording_failed_ = false;
    file_.open(path, std::ios::binary | std::ios::trunc | std::ios::out);
    if (file_.is_open()) {
        auto header = wav_header(0);
        file_.write(reinterpret_cast<const char*>(header.data()), header.size());
        file_.flush();
        if (file_) return {};
        file_.close();
    }
    return error("cannot write " + path_to_utf8(path));
}

void SoundMixer::finish_recording() {
    if (!file_.is_open()) return;
    // Four bytes a frame; the cap keeps data_bytes + 36 within 32 bits.
    u64 bytes = std::min(frames_recorded_ * 4, most_data_bytes);
    auto header = wav_header(static_cast<u32>(bytes));
    file_.seekp(0);
    file_.write(reinterpret_cast<const char*>(header.data()), header.size());
    file_.close();
}

bool SoundMixer::take_recording_failure() {
    bool failed = recording_failed_;
    recording_failed_ = false;
    return failed;
}

}  // namespace orvane::audio
