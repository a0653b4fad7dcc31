#pragma once

#include <array>
#include <cstdint>

namespace orvane::nds::sound_tables {

// The standard IMA-ADPCM step sizes and the index change for each nibble's low 3 bits.
extern const std::array<std::int32_t, 89> adpcm_steps;
extern const std::array<std::int32_t, 8> adpcm_index_change;

// The 512-entry Gaussian table of the SNES sound DSP, in 1/1024.
extern const std::array<std::int32_t, 512> gaussian;

// Cosine weights in 1/16384 for the fractions 0-255.
const std::array<std::int32_t, 256>& cosine();

// The cubic convolution kernel (a = -1) for the fractions 0-255, in 1/16384: the weights of the
// sample two before the current one, the one before that, the one before, and the current one.
const std::array<std::array<std::int32_t, 4>, 256>& cubic();

}  // namespace orvane::nds::sound_tables
