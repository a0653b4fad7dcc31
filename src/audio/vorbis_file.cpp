#include "audio/vorbis_file.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <iterator>

#include "base/text.h"

#define STB_VORBIS_HEADER_ONLY
#define STB_VORBIS_NO_PUSHDATA_API
#define STB_VORBIS_NO_STDIO
#include <stb/stb_vorbis.h>

namespace orvane::audio {

Result<std::unique_ptr<VorbisFile>> VorbisFile::open(const std::filesystem::path& path) {
    const std::string name = path_to_utf8(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) return error("cannot open " + name);
    std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return error("cannot open " + name);
    return open_bytes(std::move(bytes), name);
}

Result<std::unique_ptr<VorbisFile>> VorbisFile::open_bytes(std::vector<u8> bytes,
                                                           std::string_view name) {
    std::unique_ptr<VorbisFile> file(new VorbisFile());
    file->bytes_ = std::move(bytes);
    int code = VORBIS__no_error;
    // The decoder counts bytes in an int; a larger file cannot be an Ogg Vorbis file it reads.
    if (file->bytes_.size() > static_cast<std::size_t>(INT_MAX)) code = VORBIS_outofmem;
    if (code == VORBIS__no_error)
        file->decoder_ = stb_vorbis_open_memory(
            file->bytes_.data(), static_cast<int>(file->bytes_.size()), &code, nullptr);
    if (!file->decoder_) {
        return error(std::string(name) + " is not an Ogg Vorbis file (error " +
                     std::to_string(code) + ")");
    }
    const stb_vorbis_info info = stb_vorbis_get_info(file->decoder_);
    file->rate_ = info.sample_rate;
    file->channels_ = info.channels;
    file->length_ = stb_vorbis_stream_length_in_samples(file->decoder_);
    if (file->rate_ < 1 || file->rate_ > highest_rate || file->channels_ < 1 || file->length_ < 1) {
        return error(std::string(name) +
                     ": no sound in it, or a sample rate that cannot be played");
    }
    const stb_vorbis_comment comments = stb_vorbis_get_comment(file->decoder_);
    for (int i = 0; i < comments.comment_list_length; ++i) {
        std::string_view comment = comments.comment_list[i] ? comments.comment_list[i] : "";
        const std::size_t equals = comment.find('=');
        if (equals == std::string_view::npos) continue;
        std::string key(comment.substr(0, equals));
        for (char& c : key) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        file->tags_[key] = std::string(comment.substr(equals + 1));
    }
    // The stream's length was found at its end; decoding starts again from its first frame.
    if (!stb_vorbis_seek_start(file->decoder_)) {
        return error(std::string(name) + " is not an Ogg Vorbis file (error " +
                     std::to_string(stb_vorbis_get_error(file->decoder_)) + ")");
    }
    return file;
}

VorbisFile::~VorbisFile() {
    if (decoder_) stb_vorbis_close(decoder_);
}

u64 VorbisFile::read_frames(float* out, u64 n) {
    n = std::min(n, length_ - position_);
    const auto channels = static_cast<u64>(channels_);
    buffer_.resize(chunk_frames * channels);
    u64 done = 0;
    while (done < n) {
        const u64 want = std::min(chunk_frames, n - done);
        const int got = stb_vorbis_get_samples_float_interleaved(
            decoder_, channels_, buffer_.data(), static_cast<int>(want * channels));
        if (got <= 0) break;
        const u64 frames = std::min(static_cast<u64>(got), want);
        const u64 right = channels > 1 ? 1 : 0;
        for (u64 i = 0; i < frames; ++i) {
            out[2 * (done + i)] = buffer_[i * channels];
            out[2 * (done + i) + 1] = buffer_[i * channels + right];
        }
        done += frames;
    }
    position_ += done;
    return done;
}

bool VorbisFile::seek(u64 frame) {
    if (frame > length_) return false;
    if (frame == length_) {
        // Nothing is left to decode: the next read gives no frames.
        position_ = frame;
        return true;
    }
    if (!stb_vorbis_seek(decoder_, static_cast<unsigned>(frame))) return false;
    position_ = frame;
    return true;
}

}  // namespace orvane::audio
