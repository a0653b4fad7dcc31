/*
 * Reads a WAV file whole and walks its RIFF chunks. It takes the channel count and the rate from
 * the `fmt ` chunk and turns each 16-bit little-endian sample in `data` into a float in [-1, 1).
 * `frames` and `at` then index the interleaved samples.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace orvane::testing {

// A 16-bit PCM WAV file's samples as floats (÷ 32768), interleaved as stored.
struct WavSamples {
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::vector<float> samples;
    std::size_t frames() const { return channels ? samples.size() / channels : 0; }
    // Channel c of frame i.
    float at(std::size_t i, std::uint32_t c) const { return samples[i * channels + c]; }
};

inline WavSamples read_wav(const std::filesystem::path& path) {
    const std::string bytes = read_whole_file(path);
    auto u32_at = [&](std::size_t at) {
        std::uint32_t v = 0;
        // Builds the word from its highest byte down, so the bytes 10 00 00 00 give 16.
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(bytes[at + i]);
        return v;
    };
    WavSamples wav;
    // A file too short for the RIFF header, or not starting with RIFF, gives an empty result with
    // rate and channels 0.
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return wav;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        std::size_t size = u32_at(at + 4);
        // A size that runs past the end of the file is cut to what remains, so a truncated data
        // chunk still yields its whole samples.
        if (at + 8 + size > bytes.size()) size = bytes.size() - at - 8;
        if (id == "fmt ") {
            // The channel count is the halfword 2 bytes into the chunk; the mask drops the low
            // half of the rate, which the word read also picks up.
            wav.channels = u32_at(at + 8 + 2) & 0xFFFF;
            wav.rate = u32_at(at + 8 + 4);
        } else if (id == "data") {
            for (std::size_t i = 0; i + 1 < size; i += 2) {
                auto value =
                    static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[at + 8 + i]) |
                                              static_cast<std::uint8_t>(bytes[at + 9 + i]) << 8);
                wav.samples.push_back(static_cast<float>(value) / 32768.0f);
            }
        }
        // Chunks are padded to an even length, so an odd size skips one more byte.
        at += 8 + size + (size & 1);
    }
    return wav;
}

}  // namespace orvane::testing
