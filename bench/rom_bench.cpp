// BLZ and LZ40: compression ratio on ARM code and the decoders' speed.
//
// The ARM code is the executable sections of newlib's ARM C library (installed with the
// cartridge's toolchain); without it, code-like words stand in and the ratio says so.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "rom/blz.h"
#include "rom/lz40.h"
#include "tools/blz_encoder.h"
#include "tools/lz40_encoder.h"

namespace {

using namespace orvane;

// Caps the code sample at 1 MiB; both the archive walk and the generated fallback stop at this
// size.
constexpr std::size_t sample_size = 1 << 20;

// Appends the executable sections of each ELF object in an ar archive.
void append_code_sections(const std::vector<u8>& archive, std::vector<u8>& code) {
    // An input without the ar magic adds nothing, so a missing or unreadable library leaves code
    // empty and arm_code generates words instead.
    if (archive.size() < 8 || std::memcmp(archive.data(), "!<arch>\n", 8) != 0) return;
    std::size_t at = 8;
    // Each member has a 60-byte header whose size field is ten ASCII digits at offset 48. The loop
    // stops once code reaches sample_size, but the last object's sections can overshoot it;
    // arm_code trims that.
    while (at + 60 <= archive.size() && code.size() < sample_size) {
        const std::size_t size =
            std::stoul(std::string(reinterpret_cast<const char*>(&archive[at + 48]), 10));
        const std::size_t member = at + 60;
        // The next header is found before any checks, so continue skips the member. ar pads odd
        // sizes to an even offset: a 101-byte member moves at by 60 + 101 + 1 = 162.
        at = member + size + (size & 1);
        // Only 32-bit little-endian ELF objects that fit in the archive and hold at least a
        // 52-byte ELF32 header are read; other members fail the magic test and are passed over.
        if (member + size > archive.size() || size < 52 ||
            std::memcmp(&archive[member],
                        "\x7F"
                        "ELF\x01\x01",
                        6) != 0) {
            continue;
        }
        const std::span<const u8> elf(&archive[member], size);
        // ELF32 header fields: the section header table offset at 0x20, the entry size at 0x2E and
        // the entry count at 0x30.
        const u32 section_table = le32_at(elf, 0x20);
        const u16 entry_size = le16_at(elf, 0x2E), count = le16_at(elf, 0x30);
        for (u32 s = 0; s < count; ++s) {
            const std::size_t header = section_table + std::size_t{s} * entry_size;
            // A section counts as code when its type is 1 (SHT_PROGBITS) and its flags carry 4
            // (SHF_EXECINSTR), so data and zero-filled sections are left out.
            const bool is_code = le32_at(elf, header + 4) == 1 && (le32_at(elf, header + 8) & 4);
            const u32 offset = le32_at(elf, header + 0x10), length = le32_at(elf, header + 0x14);
            // Widening to size_t keeps offset + length from wrapping in 32 bits; sections running
            // past the object are skipped.
            if (is_code && offset + std::size_t{length} <= elf.size()) {
                code.insert(code.end(), elf.begin() + offset, elf.begin() + offset + length);
            }
        }
    }
}

// The function-local static builds the sample once per process, so every benchmark measures the
// same bytes.
const std::vector<u8>& arm_code() {
    static const std::vector<u8> code = [] {
        std::vector<u8> result;
        std::ifstream in("/usr/lib/arm-none-eabi/newlib/libc.a", std::ios::binary);
        const std::vector<u8> archive((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
        append_code_sections(archive, result);
        // With under 4096 bytes of real code, the whole sample is generated instead: a linear
        // congruential generator's top three bits pick one of the eight patterns, and bits 12 to
        // 17 go into the low six bits.
        if (result.size() < 4096) {
            static constexpr u32 patterns[] = {0xE3A00000, 0xE1A01002, 0xE5901004, 0xEB000000,
                                               0xE12FFF1E, 0xE92D4010, 0xE8BD8010, 0xE0800001};
            result.assign(sample_size, 0);
            u32 state = 1;
            for (std::size_t i = 0; i < sample_size; i += 4) {
                state = state * 1664525u + 1013904223u;
                write_le32(&result[i], patterns[state >> 29] | ((state >> 12) & 0x3F));
            }
        }
        // Trims any overshoot from the archive walk to exactly sample_size; generated samples are
        // already that size.
        result.resize(std::min(result.size(), sample_size));
        return result;
    }();
    return code;
}

// Throughput counts the uncompressed size for encoders and decoders alike. ratio is packed size
// over input size, so 0.6 means the output is 60% of the code.
void report(benchmark::State& state, std::size_t input, std::size_t output, std::size_t processed) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * processed));
    state.counters["ratio"] = static_cast<double>(output) / static_cast<double>(input);
    state.counters["code_bytes"] = static_cast<double>(input);
}

void BM_BlzEncode(benchmark::State& state) {
    const auto& code = arm_code();
    std::size_t packed = code.size();
    for (auto _ : state) {
        auto result = tools::encode_blz(code);
        // A failed BLZ encode reports the input size, giving a ratio of 1.0.
        packed = result ? result->size() : code.size();
        benchmark::DoNotOptimize(packed);
    }
    report(state, code.size(), packed, code.size());
}
BENCHMARK(BM_BlzEncode)->Unit(benchmark::kMillisecond);

void BM_BlzDecode(benchmark::State& state) {
    const auto& code = arm_code();
    // Encoded once, outside the timed loop. If encoding fails, the decoder is handed an empty
    // buffer.
    const auto packed = tools::encode_blz(code).value_or(std::vector<u8>{});
    for (auto _ : state) {
        auto decoded = rom::decode_blz(packed);
        // Only the decoded length is compared with the original, not its bytes.
        if (!decoded || decoded->size() != code.size())
            state.SkipWithError("BLZ round trip failed");
        benchmark::DoNotOptimize(decoded);
    }
    report(state, code.size(), packed.size(), code.size());
}
BENCHMARK(BM_BlzDecode)->Unit(benchmark::kMicrosecond);

void BM_Lz40Encode(benchmark::State& state) {
    const auto& code = arm_code();
    std::size_t packed = 0;
    for (auto _ : state) {
        // encode_lz40 returns a plain vector, so this path has no failure case.
        packed = tools::encode_lz40(code).size();
        benchmark::DoNotOptimize(packed);
    }
    report(state, code.size(), packed, code.size());
}
BENCHMARK(BM_Lz40Encode)->Unit(benchmark::kMillisecond);

void BM_Lz40Decode(benchmark::State& state) {
    const auto& code = arm_code();
    const auto packed = tools::encode_lz40(code);
    for (auto _ : state) {
        auto decoded = rom::decode_lz40_file(packed);
        if (!decoded || decoded->size() != code.size())
            state.SkipWithError("LZ40 round trip failed");
        benchmark::DoNotOptimize(decoded);
    }
    report(state, code.size(), packed.size(), code.size());
}
BENCHMARK(BM_Lz40Decode)->Unit(benchmark::kMicrosecond);

}  // namespace
