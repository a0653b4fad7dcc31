#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "base/bytes.h"

namespace orvane::rom {

// The SDK start-up parameter block that the DS SDK's start-up code carries inside the ARM9
// program: seven words followed by the two signature words 0x2106C0DE and 0xDEC00621.
struct StartupParameters {
    std::size_t offset = 0;  // where the block starts in the ARM9 bytes
    u32 autoload_list_start = 0;
    u32 autoload_list_end = 0;
    u32 autoload_start = 0;
    u32 static_bss_start = 0;
    u32 static_bss_end = 0;
    u32 compressed_static_end = 0;  // the compression marker; 0 when the program is stored plain
    u32 sdk_version = 0;
};

inline constexpr u32 startup_signature_low = 0x2106C0DE;
inline constexpr u32 startup_signature_high = 0xDEC00621;
// Offsets of the words inside the block.
inline constexpr std::size_t startup_signature_offset = 28;
inline constexpr std::size_t startup_compression_marker_offset = 20;
inline constexpr std::size_t startup_block_size = 36;

// Looks for the block in ARM9 program bytes: the first 4-aligned offset from 28 where the two
// signature words stand (in either order) gives the block 28 bytes before it.
std::optional<StartupParameters> find_startup_parameters(std::span<const u8> arm9);

}  // namespace orvane::rom
