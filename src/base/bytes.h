#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace orvane {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s8 = std::int8_t;
using s16 = std::int16_t;
using s32 = std::int32_t;
using s64 = std::int64_t;

// Little-endian access to byte buffers. Every guest and file format here is little-endian;
// these read byte by byte so that they work on any host and at any alignment.
inline u16 read_le16(const u8* p) {
    return static_cast<u16>(p[0] | (p[1] << 8));
}
inline u32 read_le32(const u8* p) {
    return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
           (static_cast<u32>(p[3]) << 24);
}
inline u64 read_le64(const u8* p) {
    return static_cast<u64>(read_le32(p)) | (static_cast<u64>(read_le32(p + 4)) << 32);
}
inline void write_le16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}
inline void write_le32(u8* p, u32 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}
inline void write_le64(u8* p, u64 v) {
    write_le32(p, static_cast<u32>(v));
    write_le32(p + 4, static_cast<u32>(v >> 32));
}

// Bounds-checked reads from a span: out-of-range offsets give 0, so that readers of outside
// data can never read past what they were given.
inline u8 byte_at(std::span<const u8> data, std::size_t offset) {
    return offset < data.size() ? data[offset] : 0;
}
inline u16 le16_at(std::span<const u8> data, std::size_t offset) {
    return offset <= data.size() && data.size() - offset >= 2 ? read_le16(data.data() + offset) : 0;
}
inline u32 le32_at(std::span<const u8> data, std::size_t offset) {
    return offset <= data.size() && data.size() - offset >= 4 ? read_le32(data.data() + offset) : 0;
}

}  // namespace orvane
