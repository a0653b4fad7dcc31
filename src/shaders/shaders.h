#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace orvane::shaders {

// The SPIR-V words of the module compiled from src/shaders/NAME ("raster.comp"); empty when
// there is none.
std::span<const std::uint32_t> find(std::string_view name);

}  // namespace orvane::shaders
