#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "rom/rom.h"

namespace orvane::assets::detail {

// The frame every reader of a ROM file shares: the path is looked up and read, and a decoding
// error is put after the path. `decode` takes the file's bytes and returns a Result.
template <class Decode>
auto read_rom_file(const rom::Rom& rom, std::string_view path, Decode&& decode)
    -> decltype(decode(std::span<const u8>{})) {
    const auto id = rom.find(path);
    if (!id) return error("the ROM has no " + std::string(path));
    auto bytes = rom.file(*id);
    if (!bytes) return std::move(bytes).take_error();
    return decode(*bytes).with_context(std::string(path) + ": ");
}

// Whether `count` bytes starting at `offset` lie within a buffer of `size` bytes. Counted in 64
// bits so that no sum wraps.
inline bool fits(u64 offset, u64 count, u64 size) {
    return offset <= size && count <= size - offset;
}

inline bool has_magic(std::span<const u8> bytes, u64 offset, const char (&magic)[5]) {
    if (!fits(offset, 4, bytes.size())) return false;
    for (int i = 0; i < 4; ++i)
        if (bytes[offset + i] != static_cast<u8>(magic[i])) return false;
    return true;
}

}  // namespace orvane::assets::detail
