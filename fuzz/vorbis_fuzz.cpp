// Any bytes through the Ogg Vorbis decoder: opened or refused with a message, read to the end
// without a frame past the length, sought to exact frames.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/vorbis_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using orvane::audio::VorbisFile;
    auto opened = VorbisFile::open_bytes(std::vector<std::uint8_t>(data, data + size), "fuzz.ogg");
    if (!opened) {
        if (opened.error().rfind("fuzz.ogg", 0) != 0) std::abort();
        return 0;
    }
    VorbisFile& file = **opened;
    // A header may claim far more frames than the bytes hold; a few seconds are enough here.
    constexpr std::uint64_t kMostFrames = 1 << 18;
    std::vector<float> frames(2 * 4096);
    std::uint64_t total = 0;
    while (total < kMostFrames) {
        const std::uint64_t got = file.read_frames(frames.data(), 4096);
        if (got > 4096) std::abort();
        if (got == 0) break;
        total += got;
    }
    if (total > file.length()) std::abort();
    for (std::uint64_t frame : {file.length() / 2, std::uint64_t{0}, file.length()}) {
        if (file.seek(frame)) {
            if (file.position() != frame) std::abort();
            if (file.read_frames(frames.data(), 1000) > file.length() - frame) std::abort();
        }
    }
    return 0;
}
