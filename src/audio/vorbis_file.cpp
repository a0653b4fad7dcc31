#include "audio/vorbis_file.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>

#include "base/bytes.h"
#include "base/text.h"

#define STB_VORBIS_HEADER_ONLY
#define STB_VORBIS_NO_PUSHDATA_API
#define STB_VORBIS_NO_STDIO
#include <stb/stb_vorbis.h>

namespace orvane::audio {

namespace {

// The stream's second packet (the comment header), put together from the segments of its pages;
// nothing when the pages end before it does.
std::optional<std::vector<u8>> second_packet(std::span<const u8> bytes) {
    std::vector<u8> packet;
    int index = 0;
    std::size_t at = 0;
    while (at + 27 <= bytes.size() && std::memcmp(bytes.data() + at, "OggS", 4) == 0) {
        const std::size_t segments = bytes[at + 26];
        std::size_t data = at + 27 + segments;
        if (data > bytes.size()) break;
        for (std::size_t s = 0; s < segments; ++s) {
            const std::size_t length = bytes[at + 27 + s];
            if (data + length > bytes.size()) return std::nullopt;
            if (index == 1)
                packet.insert(packet.end(), bytes.begin() + data, bytes.begin() + data + length);
            data += length;
            if (length == 255) continue;
            if (index == 1) return packet;
            ++index;
        }
        at = data;
    }
    return std::nullopt;
}

// Whether the comment header's lengths stay inside it. The decoder trusts them: a negative or
// oversized length would have it write outside its memory or loop for billions of comments.
bool comments_fit(std::span<const u8> bytes) {
    auto packet = second_packet(bytes);
    if (!packet) return false;
    const std::size_t size = packet->size();
    std::size_t at = 7;  // the packet type and "vorbis"
    auto length = [&](std::size_t& out) {
        if (at + 4 > size) return false;
        out = read_le32(packet->data() + at);
        at += 4;
        return true;
    };
    std::size_t vendor = 0, count = 0;
    if (!length(vendor) || vendor > size - at) return false;
    at += vendor;
    if (!length(count) || count > (size - at) / 4) return false;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t text = 0;
        if (!length(text) || text > size - at) return false;
        at += text;
    }
    return true;
}

}  // namespace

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
    // Bytes that are not Ogg at all get the decoder's own refusal.
    const bool ogg = file->bytes_.size() >= 4 && std::memcmp(file->bytes_.data(), "OggS", 4) == 0;
    if (ogg && !comments_fit(file->bytes_)) {
        return error(std::string(name) + " is not an Ogg Vorbis file (error " +
                     std::to_string(VORBIS_invalid_setup) + ")");
    }
    // The decoder works in memory of the file's own: its error paths return without freeing
    // what they took from the heap, and a damaged file then cannot leak. A file that needs
    // more is opened again with four times as much.
    for (std::size_t room = first_room; room <= most_room; room *= 4) {
        // The decoder counts bytes in an int; a larger file cannot be one it reads.
        if (file->bytes_.size() > static_cast<std::size_t>(INT_MAX)) {
            code = VORBIS_outofmem;
            break;
        }
        file->room_.resize(room);
        stb_vorbis_alloc alloc{file->room_.data(), static_cast<int>(room)};
        file->decoder_ = stb_vorbis_open_memory(
            file->bytes_.data(), static_cast<int>(file->bytes_.size()), &code, &alloc);
        if (file->decoder_ || code != VORBIS_outofmem) break;
    }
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
