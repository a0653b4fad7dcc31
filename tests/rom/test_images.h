#pragma once

// Small but complete DS images for tests, made with the image-writing tools: a program with
// the SDK start-up parameters, a compressed static part, overlays stored each way, and files.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/crc16.h"
#include "rom/startup_parameters.h"
#include "tools/image_writer.h"

namespace orvane::testing {

// Code-like words: a few instruction patterns with varying fields, as ARM code compresses.
inline std::vector<u8> arm_like_code(std::size_t size, u32 seed) {
    static constexpr u32 patterns[] = {0xE3A00000, 0xE1A01002, 0xE5901004, 0xEB000000,
                                       0xE12FFF1E, 0xE92D4010, 0xE8BD8010, 0xE0800001};
    std::vector<u8> code(size, 0);
    u32 state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        state = state * 1664525u + 1013904223u;
        const u32 word = patterns[(state >> 28) & 7] | ((state >> 12) & 0x3F);
        write_le32(&code[i], word);
    }
    return code;
}

inline constexpr u32 test_arm9_load = 0x02000000;
inline constexpr std::size_t test_block_offset = 0x800;

// An ARM9 program that starts with the decrypted secure-area marker and carries the
// start-up parameters at 0x800 with the compression marker clear.
inline std::vector<u8> test_arm9(std::size_t size = 0x6000) {
    std::vector<u8> code = arm_like_code(size, 9);
    write_le32(&code[0], 0xE7FFDEFF);
    write_le32(&code[4], 0xE7FFDEFF);
    const u32 words[9] = {0x02000900,
                          0x0200090C,
                          test_arm9_load + static_cast<u32>(size),
                          0x02100000,
                          0x02100100,
                          0,
                          0x05000000,
                          rom::startup_signature_low,
                          rom::startup_signature_high};
    for (int k = 0; k < 9; ++k) write_le32(&code[test_block_offset + k * 4], words[k]);
    return code;
}

inline tools::ImageSpec test_spec() {
    tools::ImageSpec spec;
    spec.title = "VELLMOOR";
    spec.game_code = "QV7E";
    spec.arm9 = {test_arm9(), test_arm9_load, test_arm9_load + 0x800};
    spec.arm7 = {arm_like_code(0x400, 7), 0x02380000, 0x02380000};
    spec.arm9_overlays = {
        {0, 0x02100000, 0x40, 0x02100800, 0x02100808, arm_like_code(0x1000, 1),
         tools::OverlayStorage::blz},
        {1, 0x02100000, 0, 0, 0, arm_like_code(0x900, 2), tools::OverlayStorage::lz40},
        {2, 0x02110000, 0x10, 0, 0, arm_like_code(0x200, 3), tools::OverlayStorage::plain},
    };
    spec.files = {
        {"font/small.bin", std::vector<u8>(100, 0x11)},
        {"sound/data.sdat", {'S', 'D', 'A', 'T'}},
        {"title.txt", {'h', 'i'}},
        {"font/large.bin", std::vector<u8>(300, 0x22)},
    };
    return spec;
}

inline std::vector<u8> write_test_image(const tools::ImageSpec& spec = test_spec()) {
    auto image = tools::write_image(spec);
    EXPECT_TRUE(image.ok()) << image.error();
    return image.ok() ? std::move(image->bytes) : std::vector<u8>{};
}

// Header edits that keep the header checksum right, so that a test breaks exactly one thing.
inline void set_header_word(std::vector<u8>& image, std::size_t offset, u32 value) {
    write_le32(&image[offset], value);
    tools::seal_header(image);
}

// Appends bytes on a fresh boundary, grows the used size to cover them, and gives their offset.
inline u32 append_piece(std::vector<u8>& image, std::span<const u8> bytes) {
    image.resize((image.size() + 0x1FF) & ~std::size_t{0x1FF}, 0);
    const u32 offset = static_cast<u32>(image.size());
    image.insert(image.end(), bytes.begin(), bytes.end());
    set_header_word(image, 0x080, static_cast<u32>(image.size()));
    return offset;
}

}  // namespace orvane::testing
