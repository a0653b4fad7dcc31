#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "nds/gpu3d/polygon_renderer.h"
#include "nds/gpu3d/polygon_setup.h"

namespace orvane::app::gpu {

// 64-bit FNV-1a, continued from `hash`.
constexpr std::uint64_t fnv_offset = 0xCBF29CE484222325ull;
constexpr std::uint64_t fnv_prime = 0x100000001B3ull;
inline std::uint64_t fnv1a(std::span<const std::uint8_t> bytes, std::uint64_t hash = fnv_offset) {
    for (std::uint8_t b : bytes) hash = (hash ^ b) * fnv_prime;
    return hash;
}

// A texture decoded with the processor's texel rules: one word a texel, bytes red, green, blue
// and alpha as 6-bit values (alpha 0 where transparent), row by row.
struct DecodedTexture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> texels;
    std::uint64_t last_used = 0;  // the scene that last drew with it

    std::size_t bytes() const { return texels.size() * sizeof(std::uint32_t); }
};

// The key of a polygon's texture: an FNV-1a hash of the parameters that decide its texels and
// of the texture and palette memory it reads, so a texture rewritten in place gets a new key.
std::uint64_t texture_key(const nds::PreparedPolygon& polygon, const nds::TextureMemory& memory);

// Decodes a polygon's texture, every texel as the processor reads it.
void decode_texture(const nds::PreparedPolygon& polygon, const nds::TextureMemory& memory,
                    DecodedTexture& out);

// The decoded textures by key. Once they take more than `byte_limit`, those not used in the
// last `kept_scenes` scenes are dropped at the end of a scene.
class TextureCache {
public:
    static constexpr std::size_t default_byte_limit = 0x4000000;
    static constexpr std::uint64_t kept_scenes = 60;

    explicit TextureCache(std::size_t byte_limit = default_byte_limit) : byte_limit_(byte_limit) {}

    void begin_scene();
    // The key of the polygon's texture, decoding it when it is not in the cache.
    std::uint64_t find_or_decode(const nds::PreparedPolygon& polygon,
                                 const nds::TextureMemory& memory);
    void end_scene();

    const DecodedTexture* find(std::uint64_t key) const;
    std::size_t size() const { return textures_.size(); }
    std::size_t bytes() const { return bytes_; }
    // Counts since the start, for the frame log's counters.
    std::uint64_t decoded() const { return decoded_; }
    std::uint64_t decoded_bytes() const { return decoded_bytes_; }
    std::uint64_t scene() const { return scene_; }

private:
    std::size_t byte_limit_;
    std::unordered_map<std::uint64_t, DecodedTexture> textures_;
    // This scene's keys by the parameter hash, so a texture drawn many times is hashed once.
    std::unordered_map<std::uint64_t, std::uint64_t> scene_keys_;
    std::size_t bytes_ = 0;
    std::uint64_t scene_ = 0;
    std::uint64_t decoded_ = 0;
    std::uint64_t decoded_bytes_ = 0;
};

}  // namespace orvane::app::gpu
