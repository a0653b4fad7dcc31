#pragma once

#include "base/bytes.h"

namespace orvane::audio {

// A source of stereo float frames at a rate of its own, read in order and able to seek.
class Source {
public:
    virtual ~Source() = default;
    virtual u32 sample_rate() const = 0;
    // Frames from the start to the end.
    virtual u64 length() const = 0;
    // Writes up to n frames (left, right interleaved) to out; fewer only at the end.
    virtual u64 read_frames(float* out, u64 n) = 0;
    // Moves to an exact frame; false when it cannot.
    virtual bool seek(u64 frame) = 0;
};

}  // namespace orvane::audio
