#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audio/source.h"
#include "base/result.h"

struct stb_vorbis;

namespace orvane::audio {

// An Ogg Vorbis file decoded as it is read: left is channel 0, right channel 1 (channel 0 again
// for a one-channel file); no frame past the stream's length is ever given.
class VorbisFile final : public Source {
public:
    static constexpr u32 highest_rate = 384000;
    static constexpr u64 chunk_frames = 4096;
    // The decoder's working memory: tried first, and the most it is given.
    static constexpr std::size_t first_room = 256 * 1024;
    static constexpr std::size_t most_room = 16 * 1024 * 1024;

    // The error is the whole message, naming the path.
    static Result<std::unique_ptr<VorbisFile>> open(const std::filesystem::path& path);
    // The same for a file's bytes, with the name messages use for it.
    static Result<std::unique_ptr<VorbisFile>> open_bytes(std::vector<u8> bytes,
                                                          std::string_view name);
    ~VorbisFile() override;
    VorbisFile(const VorbisFile&) = delete;
    VorbisFile& operator=(const VorbisFile&) = delete;

    u32 sample_rate() const override { return rate_; }
    u64 length() const override { return length_; }
    u64 read_frames(float* out, u64 n) override;
    bool seek(u64 frame) override;

    int channels() const { return channels_; }
    u64 position() const { return position_; }
    // The comments "key=value", by upper-cased key; a later one replaces an earlier.
    const std::map<std::string, std::string>& tags() const { return tags_; }

private:
    VorbisFile() = default;

    std::vector<u8> bytes_;
    std::vector<char> room_;
    stb_vorbis* decoder_ = nullptr;
    u32 rate_ = 0;
    int channels_ = 0;
    u64 length_ = 0;
    u64 position_ = 0;
    std::map<std::string, std::string> tags_;
    std::vector<float> buffer_;
};

}  // namespace orvane::audio
