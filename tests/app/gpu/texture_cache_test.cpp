/*
 * Checks the texture cache against the processor's own texel reader. decode_texture must match
 * read_texel in every format. texture_key must change exactly when a byte the texture reads
 * changes, or when one of its decoding parameters changes. TextureCache must decode each key once,
 * and drop old entries only when it is over its byte limit. Every test starts from a Memory of
 * seeded noise with all pages mapped. The cache tests call begin_scene, find_or_decode and
 * end_scene in that order for each scene.
 */
#include "app/gpu/texture_cache.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace orvane::app::gpu {
namespace {

using nds::PreparedPolygon;
using nds::TextureMemory;

// Texture and palette memory, every page mapped, filled with noise.
struct Memory {
    // These vectors own the bytes, and mapped holds only pointers into them, so mapped is usable
    // only while this Memory lives. A copy of Memory would keep pointers into the original's
    // vectors.
    std::vector<std::uint8_t> textures = std::vector<std::uint8_t>(TextureMemory::texture_size);
    std::vector<std::uint8_t> palettes = std::vector<std::uint8_t>(TextureMemory::palette_size);
    TextureMemory mapped;

    Memory() {
        // A fixed seed gives the same noise on every run, so keys and any failure are
        // reproducible.
        std::mt19937 random(7);
        for (auto& b : textures) b = static_cast<std::uint8_t>(random());
        for (auto& b : palettes) b = static_cast<std::uint8_t>(random());
        // Page i begins i * page_size bytes into the flat buffer, so a texture address is the same
        // byte offset into textures.
        for (unsigned i = 0; i < mapped.textures.size(); ++i)
            mapped.textures[i] = textures.data() + i * TextureMemory::page_size;
        for (unsigned i = 0; i < mapped.palettes.size(); ++i)
            mapped.palettes[i] = palettes.data() + i * TextureMemory::page_size;
    }
};

// Builds a polygon with only the texture parameters set; every other field keeps its default,
// which the key test then toggles one at a time.
PreparedPolygon texture(unsigned format, std::uint32_t address, std::uint32_t palette,
                        std::uint16_t width = 8, std::uint16_t height = 8) {
    PreparedPolygon p;
    p.format = static_cast<std::uint8_t>(format);
    p.texture_address = address;
    p.palette_address = palette;
    p.texture_width = width;
    p.texture_height = height;
    return p;
}

// Compares each texel of a 16 by 8 texture in formats 1 to 7 with read_texel. read_texel packs
// 6-bit channels at bits 0, 6 and 12 and alpha from bit 18. A decoded texel has one channel per
// byte with alpha in the top byte, so each channel is compared on its own.
TEST(TextureCache, DecodedTexelsAreTheProcessorsInEveryFormat) {
    Memory m;
    for (unsigned format = 1; format <= 7; ++format) {
        const PreparedPolygon p = texture(format, 0x1000, 0x200, 16, 8);
        DecodedTexture decoded;
        decode_texture(p, m.mapped, decoded);
        ASSERT_EQ(decoded.texels.size(), 16u * 8);
        unsigned transparent = 0;
        for (std::int32_t t = 0; t < 8; ++t) {
            for (std::int32_t s = 0; s < 16; ++s) {
                const std::uint32_t c = nds::read_texel(m.mapped, p, s, t);
                const std::uint32_t d = decoded.texels[static_cast<std::size_t>(t * 16 + s)];
                EXPECT_EQ(d & 0xFF, c & 63) << format;
                EXPECT_EQ((d >> 8) & 0xFF, (c >> 6) & 63) << format;
                EXPECT_EQ((d >> 16) & 0xFF, (c >> 12) & 63) << format;
                EXPECT_EQ(d >> 24, c >> 18) << format;
                transparent += (d >> 24) == 0;
            }
        }
        // Formats 1 and 6 are exempt. For the others, noise must leave at least one opaque texel,
        // so a decoder that writes zero alpha everywhere fails.
        if (format != 1 && format != 6) {
            EXPECT_LT(transparent, 16u * 8) << format;
        }
    }
}

// Each case decodes, flips one byte with 0x5A, then decodes again; a new key and a second decode
// must happen exactly when the byte is one the texture reads. An 8 by 8 16-colour texture spans 32
// bytes, so +31 is its last byte and +32 lies outside; its 16-entry palette also spans 32 bytes.
// An 8 by 8 direct texture spans 128 bytes, so +127 is its last.
TEST(TextureCache, ATextureOrPaletteRewrittenInPlaceIsDecodedAgain) {
    struct Case {
        const char* what;
        PreparedPolygon polygon;
        bool texture_memory;
        std::uint32_t offset;  // the byte rewritten
        bool changes;
    };
    // A 4x4-compressed texture in slot 0 has its block words at 0x20000 + address / 2.
    const PreparedPolygon compressed = texture(5, 0x800, 0x100, 8, 8);
    // For the compressed texture at 0x800 the block words start at 0x20000 + 0x400. Four 4 by 4
    // blocks of two bytes each make 8 bytes, so +7 is the last word byte and +8 lies past them.
    const Case cases[] = {
        {"a 16-colour texel", texture(3, 0x4000, 0x40), true, 0x4000 + 31, true},
        {"past the texture", texture(3, 0x4000, 0x40), true, 0x4000 + 32, false},
        {"a 16-colour palette entry", texture(3, 0x4000, 0x40), false, 0x40 + 31, true},
        {"past the 16-colour palette", texture(3, 0x4000, 0x40), false, 0x40 + 32, false},
        {"a direct texel", texture(7, 0x8000, 0), true, 0x8000 + 127, true},
        {"a 4x4 block word", compressed, true, 0x20000 + 0x400 + 7, true},
        {"past the block words", compressed, true, 0x20000 + 0x400 + 8, false},
    };
    for (const Case& c : cases) {
        // A fresh memory and cache for each case keep the decoded() counts apart.
        Memory m;
        TextureCache cache;
        cache.begin_scene();
        const std::uint64_t before = cache.find_or_decode(c.polygon, m.mapped);
        cache.end_scene();
        auto& bytes = c.texture_memory ? m.textures : m.palettes;
        bytes[c.offset] ^= 0x5A;
        cache.begin_scene();
        const std::uint64_t after = cache.find_or_decode(c.polygon, m.mapped);
        cache.end_scene();
        EXPECT_EQ(after != before, c.changes) << c.what;
        // decoded() counts decodes over the cache's life: 1 when the second lookup hits, 2 when
        // the rewrite forced a new decode.
        EXPECT_EQ(cache.decoded(), c.changes ? 2u : 1u) << c.what;
        if (c.changes) {
            DecodedTexture fresh;
            decode_texture(c.polygon, m.mapped, fresh);
            // The entry under the new key must equal a decode made from scratch of the rewritten
            // bytes.
            EXPECT_EQ(cache.find(after)->texels, fresh.texels) << c.what;
        }
    }
}

// For a compressed texture, only the palette colours its block words select may feed the key.
// Index 2 starts 2 * 4 = 8 bytes into the palette, and its four two-byte colours end at byte 15.
// So bytes 7 and 16 past 0x100 must leave the key alone, while byte 15 must change it.
TEST(TextureCache, TheCompressedPaletteRangeIsTheOneItsBlockWordsReach) {
    Memory m;
    const PreparedPolygon p = texture(5, 0x800, 0x100, 8, 8);
    // Four blocks whose words all point at palette index 2 in mode 2.
    for (unsigned i = 0; i < 4; ++i) {
        // The block words for address 0x800 sit at 0x20000 + 0x800 / 2 = 0x20400. Each
        // little-endian word is 0x8002, and four of them cover the 8 by 8 texture's four blocks.
        m.textures[0x20400 + 2 * i] = 2;
        m.textures[0x20400 + 2 * i + 1] = 0x80;
    }
    const std::uint64_t key = texture_key(p, m.mapped);
    m.palettes[0x100 + 2 * 4 - 1] ^= 1;  // below index 2's colours
    m.palettes[0x100 + 2 * 4 + 8] ^= 1;  // past its four colours
    EXPECT_EQ(texture_key(p, m.mapped), key);
    m.palettes[0x100 + 2 * 4 + 7] ^= 1;  // its fourth colour
    EXPECT_NE(texture_key(p, m.mapped), key);
}

// The key must cover the address, format, size and color0_transparent, but not repeat or flip. It
// must also tell an unmapped page from a page of zero bytes.
TEST(TextureCache, UnmappedMemoryAndParametersMakeOtherKeys) {
    Memory m;
    const PreparedPolygon p = texture(4, 0x4000, 0x200);
    const std::uint64_t key = texture_key(p, m.mapped);
    // The same bytes elsewhere, or read as another format or size, are other textures.
    EXPECT_NE(texture_key(texture(4, 0x4008, 0x200), m.mapped), key);
    EXPECT_NE(texture_key(texture(1, 0x4000, 0x200), m.mapped), key);
    EXPECT_NE(texture_key(texture(4, 0x4000, 0x200, 16, 4), m.mapped), key);
    PreparedPolygon transparent = p;
    transparent.color0_transparent = true;
    EXPECT_NE(texture_key(transparent, m.mapped), key);
    // Repeat and flip decide only the sampling.
    PreparedPolygon repeated = p;
    repeated.repeat_s = repeated.flip_t = true;
    EXPECT_EQ(texture_key(repeated, m.mapped), key);

    // A page unmapped reads differently from one of zero bytes.
    Memory zero;
    // Zeroes the first two pages; unmapping page 1 below must still change the key even though the
    // bytes read would be zero either way.
    std::fill(zero.textures.begin(), zero.textures.begin() + TextureMemory::page_size * 2, 0);
    const std::uint64_t zeros = texture_key(p, zero.mapped);
    zero.mapped.textures[1] = nullptr;
    EXPECT_NE(texture_key(p, zero.mapped), zeros);
    // A texture running past the end of the slots is hashed without reading past them.
    EXPECT_NE(texture_key(texture(7, 0x7FFF8, 0, 1024, 1024), m.mapped), 0u);
}

// Three scenes, each with fifty draws of one texture and one draw with another palette, still
// decode just two textures. Both byte counts are 2 * 64 * 64 * 4 = 32768.
TEST(TextureCache, ATextureDrawnManyTimesInAScenesIsDecodedOnce) {
    Memory m;
    TextureCache cache;
    for (int scene = 0; scene < 3; ++scene) {
        cache.begin_scene();
        for (int i = 0; i < 50; ++i) cache.find_or_decode(texture(3, 0, 0, 64, 64), m.mapped);
        cache.find_or_decode(texture(3, 0, 0x20, 64, 64), m.mapped);
        cache.end_scene();
    }
    EXPECT_EQ(cache.decoded(), 2u);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.bytes(), 2u * 64 * 64 * 4);
    EXPECT_EQ(cache.decoded_bytes(), 2u * 64 * 64 * 4);
}

// The limit is three 32 by 32 textures, 12288 bytes. Palette 0x000 is used only in scene 1 and
// 0x200 in every scene. Scene 61 adds two more, four in all, and the texture idle for 60 scenes is
// dropped. A hundred empty scenes then drop nothing, since the cache is at its limit, not over it.
// A fifth texture puts it over again, and all but the new one go.
TEST(TextureCache, OverItsLimitItDropsWhatTheLast60ScenesDidNotUse) {
    Memory m;
    const std::size_t one = 32 * 32 * 4;
    TextureCache cache(3 * one);
    auto scene = [&](std::initializer_list<std::uint32_t> palettes) {
        cache.begin_scene();
        for (std::uint32_t palette : palettes)
            cache.find_or_decode(texture(4, 0, palette, 32, 32), m.mapped);
        cache.end_scene();
    };
    scene({0x000, 0x200});
    for (int i = 0; i < 59; ++i) scene({0x200});
    scene({0x400, 0x600});  // four textures, over the limit; the first was used 60 scenes ago
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.bytes(), 3 * one);
    // Memory is unchanged, so texture_key gives the same key the cache stored.
    const std::uint64_t first = texture_key(texture(4, 0, 0x000, 32, 32), m.mapped);
    EXPECT_EQ(cache.find(first), nullptr);
    // Under the limit nothing goes, however old.
    for (int i = 0; i < 100; ++i) scene({});
    EXPECT_EQ(cache.size(), 3u);
    // Over it, everything not used lately goes.
    scene({0x800});
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.bytes(), one);
}

}  // namespace
}  // namespace orvane::app::gpu
