/*
 * Plays one decoded file into the mixer: mix asks the resampler how much input it needs, decode
 * reads that from the source, seeking back to the loop start at the loop end, and the resampled
 * frames are added to the output. Each output frame moves the volume toward its target and moves a
 * fade counter down while paused or stopping and up otherwise.
 */
#include "audio/music_voice.h"

#include <algorithm>
#include <cmath>

namespace orvane::audio {

MusicVoice::MusicVoice(std::unique_ptr<Source> source, bool loop, u64 loop_start, u64 loop_end,
                       double output_rate)
    : source_(std::move(source)),
      loop_(loop),
      loop_start_(loop_start),
      loop_end_(loop_end),
      resampler_(source_->sample_rate(), output_rate),
      fade_span_(std::max(1, static_cast<int>(std::lround(output_rate * 0.01)))),
      fade_steps_(fade_span_) {
    step_ = 1.0f / static_cast<float>(fade_span_);
    const u64 length = source_->length();
    // A loop end of 0 or past the file means the file's length; a start at or past the end means
    // 0.
    if (loop_end_ == 0 || loop_end_ > length) loop_end_ = length;
    if (loop_start_ >= loop_end_) loop_start_ = 0;
}

void MusicVoice::decode(std::size_t needed) {
    decoded_.resize(2 * needed);
    std::size_t decoded = 0;
    for (int read = 0; read < reads_per_pass && decoded < needed && !ended_; ++read) {
        if (loop_ && position_ >= loop_end_) {
            if (!source_->seek(loop_start_)) {
                ended_ = true;
                break;
            }
            position_ = loop_start_;
        }
        u64 ask = needed - decoded;
        // Reads stop at the loop end, so the seek above happens exactly there.
        if (loop_) ask = std::min(ask, loop_end_ - position_);
        const u64 got = source_->read_frames(decoded_.data() + 2 * decoded, ask);
        position_ += got;
        decoded += got;
        if (got < ask) {
            if (loop_) {
                // The file is shorter than the loop said: it loops at its real end.
                if (got == 0 && position_ < loop_end_) loop_end_ = position_;
                if (loop_start_ >= position_) ended_ = true;
            } else {
                ended_ = true;
            }
        }
    }
    resampler_.push(std::span<const float>(decoded_.data(), 2 * decoded));
}

void MusicVoice::mix(float* out, std::size_t n) {
    // A paused voice that has faded out adds nothing and decodes nothing.
    if (finished_ || (paused_ && fade_steps_ <= 0)) return;
    if (!started_) {
        // The first block starts at the target volume without a ramp.
        volume_ = target_volume_;
        started_ = true;
    }
    resampled_.clear();
    std::size_t produced = 0;
    while (produced < n) {
        const std::size_t needed = resampler_.input_needed(n - produced);
        if (needed == 0) {
            const std::size_t made = resampler_.resample(n - produced, resampled_);
            produced += made;
            // Nothing made while no input was needed means the resampler can give no more, and the
            // loop stops.
            if (made == 0) break;
            continue;
        }
        if (!ended_) decode(needed);
        produced += resampler_.resample(n - produced, resampled_);
        // After the source ends, the frames still in the resampler are taken once, then mixing
        // stops.
        if (ended_) break;
    }

    const bool fading_out = paused_ || stopping_;
    for (std::size_t i = 0; i < produced; ++i) {
        const float difference = target_volume_ - volume_;
        volume_ = std::abs(difference) <= step_ ? target_volume_
                                                : volume_ + (difference > 0 ? step_ : -step_);
        if (fading_out) {
            fade_steps_ = std::max(0, fade_steps_ - 1);
        } else {
            fade_steps_ = std::min(fade_span_, fade_steps_ + 1);
        }
        const float gain = fade() * volume_;
        out[2 * i] += gain * resampled_[2 * i];
        out[2 * i + 1] += gain * resampled_[2 * i + 1];
        // Once a pause has faded out, the rest of this block's resampled frames are dropped.
        if (paused_ && fade_steps_ == 0) break;
    }
    // Finished once a stop's fade reaches 0, or once the source ended and could not fill the
    // block.
    finished_ = (stopping_ && fade_steps_ <= 0) || (ended_ && produced < n);
}

}  // namespace orvane::audio
