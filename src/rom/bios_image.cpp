/*
 * Holds the BIOS as a fixed table of ARM words and, built from that table at compile time, the
 * same code as bytes. Both accessors return references to these constant arrays, so nothing is
 * computed or copied at run time.
 */
#include "rom/bios_image.h"

namespace orvane::rom {

namespace {

constexpr std::array<u32, bios9_word_count> words = {
    // 0x000: exception vectors
    0xEA000006,
    0xEA000005,
    0xEA00000E,
    0xEA000003,
    0xEA000002,
    0xEA000001,
    0xEA000001,
    0xEAFFFFFF,
    // 0x020: undefined-instruction trap, then the interrupt trampoline
    0xE7F000F0,
    0xE92D500F,
    0xEE190F11,
    0xE1A00620,
    0xE1A00600,
    0xE2800901,
    0xE28FE000,
    0xE510F004,
    // 0x040: the software-interrupt handler
    0xE8BD500F,
    0xE25EF004,
    0xE92D5800,
    0xE55EC002,
    0xE14FB000,
    0xE92D0800,
    0xE20BB080,
    0xE38BB01F,
    0xE121F00B,
    0xE92D4000,
    0xE35C0006,
    0x0B00000C,
    0xE35C0005,
    0x03A00001,
    0x03A01001,
    0x03A0C004,
    0xE35C0004,
    0x0B00000A,
    0xE8BD4000,
    0xE3A0C0D3,
    0xE121F00C,
    0xE8BD0800,
    0xE169F00B,
    0xE8BD5800,
    // 0x0A0: halt, then the interrupt wait
    0xE1B0F00E,
    0xE3A00000,
    0xEE070F90,
    0xE3A0C000,
    0xE12FFF1E,
    0xE92D4030,
    0xE1A05001,
    0xEE194F11,
    0xE1A04624,
    0xE1A04604,
    0xE2844901,
    0xE3A02301,
    0xE3A03001,
    0xE5823208,
    0xE3500000,
    0x0A000006,
    0xE10FC000,
    0xE38C3080,
    0xE121F003,
    0xE5142008,
    0xE1C22005,
    0xE5042008,
    0xE121F00C,
    0xE3A00000,
    0xEE070F90,
    0xE10FC000,
    0xE38C3080,
    0xE121F003,
    0xE5142008,
    0xE0123005,
    0x11C22005,
    0x15042008,
    0xE121F00C,
    0x0AFFFFF4,
    0xE3A0C000,
    0xE8BD8030,
};

// Word i fills bytes 4i to 4i+3, lowest byte first: 0x12345678 becomes 78 56 34 12.
constexpr std::array<u8, bios9_word_count * 4> make_image() {
    std::array<u8, bios9_word_count * 4> bytes{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<u8>(words[i] >> (8 * b));
    }
    return bytes;
}

// Computed by the compiler, so the byte array is fixed data like the word table.
constexpr auto image = make_image();

}  // namespace

const std::array<u32, bios9_word_count>& bios9_words() {
    return words;
}
const std::array<u8, bios9_word_count * 4>& bios9_image() {
    return image;
}

}  // namespace orvane::rom
