/*
 * Turns a polygon's texture parameters, and the memory they read, into a 64-bit key; decodes
 * textures into one word a texel; and keeps the decoded textures by key across scenes. A scene
 * calls begin_scene, then find_or_decode for each textured polygon, then end_scene, and find reads
 * an entry back by the returned key. A key chains FNV-1a over the texel-deciding parameters and
 * then the texture, block-word and palette bytes, so the same parameters over changed memory give
 * a different key. Within a scene the key is remembered by the parameter hash, so memory is hashed
 * once for each distinct set of parameters.
 */
#include "app/gpu/texture_cache.h"

#include <algorithm>
#include <limits>

namespace orvane::app::gpu {

using nds::PreparedPolygon;
using nds::TextureMemory;

namespace {

// Folds sizeof(T) bytes of the value into the hash, lowest byte first, with one FNV-1a step for
// each byte: a uint64_t length folds 8 bytes and a uint8_t mark folds one.
template <typename T>
std::uint64_t hash_value(std::uint64_t hash, T value) {
    for (unsigned i = 0; i < sizeof(T); ++i)
        hash = (hash ^ static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i))) *
               fnv_prime;
    return hash;
}

// Hashes `length` bytes of texture (or palette) memory from `offset`, page by page: a mapped
// run as its bytes, an unmapped one (or one past the slots) as its length, each after a mark of
// its kind.
std::uint64_t hash_memory(std::uint64_t hash, std::span<const std::uint8_t* const> pages,
                          std::uint64_t offset, std::uint64_t length) {
    const std::uint64_t end = offset + length;
    while (offset < end) {
        const std::uint64_t page = offset / TextureMemory::page_size;
        const std::uint64_t within = offset % TextureMemory::page_size;
        // A run stops at its page's end: with page size P, offset P - 4 and length 10 give a run
        // of 4, then a run of 6 from the next page.
        const std::uint64_t run = std::min(end - offset, TextureMemory::page_size - within);
        // A null page and a page index past the span are handled alike: only the mark 0 and the
        // run length go in, so unmapped memory still changes the key when its length changes.
        const std::uint8_t* bytes = page < pages.size() ? pages[page] : nullptr;
        if (bytes) {
            // The mark keeps a mapped run apart from an unmapped run whose length bytes happen to
            // match its contents.
            hash = hash_value<std::uint8_t>(hash, 1);
            hash = fnv1a({bytes + within, static_cast<std::size_t>(run)}, hash);
        } else {
            hash = hash_value<std::uint8_t>(hash, 0);
            hash = hash_value(hash, run);
        }
        offset += run;
    }
    return hash;
}

// Bits a texel of each format (0 untextured).
constexpr unsigned texel_bits[8] = {0, 8, 2, 4, 8, 2, 8, 16};
// Palette bytes each format reads from its palette address (4x4 blocks: see below).
constexpr unsigned palette_bytes[8] = {0, 64, 8, 32, 512, 0, 16, 0};

// Where a 4x4-compressed texture's palette index words lie.
std::uint32_t block_words_at(std::uint32_t base) {
    // For base 0x40010, (0x40010 >> 1) & 0xFFFF is 0x0008, so at is 0x20008; the range test then
    // adds 0x10000, giving 0x30008.
    std::uint32_t at = 0x20000 + ((base >> 1) & 0xFFFF);
    if (base >= 0x40000 && base < 0x60000) at += 0x10000;
    return at;
}

// The parameters that decide the texels (repeat and flip only decide the sampling).
std::uint64_t parameter_hash(const PreparedPolygon& p) {
    // Repeat and flip are left out, so polygons that differ only in those share one key and one
    // decoded texture.
    std::uint64_t hash = fnv_offset;
    hash = hash_value(hash, p.format);
    hash = hash_value(hash, p.texture_address);
    hash = hash_value(hash, p.palette_address);
    hash = hash_value(hash, p.texture_width);
    hash = hash_value(hash, p.texture_height);
    hash = hash_value<std::uint8_t>(hash, p.color0_transparent);
    return hash;
}

}  // namespace

std::uint64_t texture_key(const PreparedPolygon& p, const TextureMemory& memory) {
    std::uint64_t hash = parameter_hash(p);
    const unsigned format = p.format & 7;
    const std::uint64_t texels = std::uint64_t{p.texture_width} * p.texture_height;
    // The texel bytes are width times height times bits a texel, over 8: a 64 by 32 texture at 4
    // bits a texel hashes 1024 bytes, and an untextured format hashes none.
    hash = hash_memory(hash, memory.textures, p.texture_address, texels * texel_bits[format] / 8);
    if (format == 5) {
        const std::uint32_t words_at = block_words_at(p.texture_address);
        // There is one 16-bit word for each 4x4 block, so a 32 by 32 texture has 64 words and
        // hashes 128 bytes of them.
        const std::uint64_t words = texels / 16;
        hash = hash_memory(hash, memory.textures, words_at, 2 * words);
        // The palette range the block words reach.
        std::uint32_t lowest = std::numeric_limits<std::uint32_t>::max(), highest = 0;
        for (std::uint64_t i = 0; i < words; ++i) {
            const int lo = memory.texture_byte(static_cast<std::uint32_t>(words_at + 2 * i));
            const int hi = memory.texture_byte(static_cast<std::uint32_t>(words_at + 2 * i + 1));
            // A byte the memory cannot give comes back negative; that word is skipped and adds
            // nothing to the range.
            if (lo < 0 || hi < 0) continue;
            // Only the low 14 bits of the word count as the palette index here.
            const std::uint32_t index = static_cast<std::uint32_t>(lo | hi << 8) & 0x3FFF;
            lowest = std::min(lowest, index);
            highest = std::max(highest, index);
        }
        // lowest stays above highest when no word was read, and then no palette bytes are hashed.
        // Indices 3 and 10 hash from palette_address + 12, for (10 - 3) * 4 + 8 = 36 bytes.
        if (lowest <= highest)
            hash = hash_memory(hash, memory.palettes, p.palette_address + std::uint64_t{lowest} * 4,
                               std::uint64_t{highest - lowest} * 4 + 8);
    } else {
        hash = hash_memory(hash, memory.palettes, p.palette_address, palette_bytes[format]);
    }
    return hash;
}

void decode_texture(const PreparedPolygon& polygon, const TextureMemory& memory,
                    DecodedTexture& out) {
    out.width = polygon.texture_width;
    out.height = polygon.texture_height;
    out.texels.resize(std::size_t{out.width} * out.height);
    std::uint32_t* texel = out.texels.data();
    for (std::uint32_t t = 0; t < out.height; ++t) {
        for (std::uint32_t s = 0; s < out.width; ++s) {
            // The shifts below take 6-bit red, green and blue from bits 0, 6 and 12 of the texel
            // and alpha from bit 18 up, and put each in its own byte, red lowest.
            const std::uint32_t c = nds::read_texel(memory, polygon, static_cast<std::int32_t>(s),
                                                    static_cast<std::int32_t>(t));
            *texel++ = (c & 63) | ((c >> 6) & 63) << 8 | ((c >> 12) & 63) << 16 | (c >> 18) << 24;
        }
    }
}

void TextureCache::begin_scene() {
    // Clearing the keys makes the next scene hash memory again, so a texture rewritten between
    // scenes gets a new key.
    ++scene_;
    scene_keys_.clear();
}

std::uint64_t TextureCache::find_or_decode(const PreparedPolygon& polygon,
                                           const TextureMemory& memory) {
    const std::uint64_t parameters = parameter_hash(polygon);
    const auto known = scene_keys_.find(parameters);
    const std::uint64_t key =
        known != scene_keys_.end() ? known->second : texture_key(polygon, memory);
    // emplace leaves an existing entry as it is, so the first key found this scene stays.
    scene_keys_.emplace(parameters, key);

    // try_emplace default-constructs a new entry, which is then decoded in place; a key already
    // present is never decoded again.
    auto [entry, added] = textures_.try_emplace(key);
    if (added) {
        decode_texture(polygon, memory, entry->second);
        bytes_ += entry->second.bytes();
        ++decoded_;
        decoded_bytes_ += entry->second.bytes();
    }
    // The stamp is set on hits too, so end_scene measures age from the last scene that drew with
    // the texture.
    entry->second.last_used = scene_;
    return key;
}

void TextureCache::end_scene() {
    // Below the limit nothing is dropped, however old it is.
    if (bytes_ <= byte_limit_) return;
    for (auto it = textures_.begin(); it != textures_.end();) {
        // With scene_ at 100, an entry last used in scene 40 (40 + 60 <= 100) is dropped and one
        // from scene 41 is kept. If every entry is that recent, the cache stays above the limit.
        if (it->second.last_used + kept_scenes <= scene_) {
            bytes_ -= it->second.bytes();
            // erase returns the next iterator, so the loop must not advance again on this path.
            it = textures_.erase(it);
        } else {
            ++it;
        }
    }
}

const DecodedTexture* TextureCache::find(std::uint64_t key) const {
    const auto it = textures_.find(key);
    return it == textures_.end() ? nullptr : &it->second;
}

}  // namespace orvane::app::gpu
