// The host model of the 2D engines: the DS rules on small hand-made setups whose pixels are
// worked out by hand, and the BUSY scene's pictures against golden files reviewed by eye.
#include "picture_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture_bmp.h"
#include "pictures.h"
#include "vram_mappings.h"

namespace orvane {
namespace {

// Palette colours (15-bit) of the hand-made setup: background n is solid colour n + 1, the
// sprite colour 0x11 of the sprite palette.
constexpr u16 kBackdrop = 0x0000;
constexpr u16 kColours[4] = {0x001F, 0x03E0, 0x7C00, 0x0210};  // red, green, blue, dark cyan
constexpr u16 kSprite = 0x7FE0;                                // cyan

u32 c18(u32 r, u32 g, u32 b) {
    return r | g << 6 | b << 12;
}

// Four solid text backgrounds on engine A: background n takes its tiles from character base n,
// where tile 0 is all colour n + 1, and its map (all zeros, so tile 0) from screen base 31.
// Sprite tiles (bank B) are all colour 1.
struct SolidLayers {
    std::vector<u16> banks = std::vector<u16>(PICTURE_BANK_BYTES / 2);
    std::vector<u16> palette = std::vector<u16>(PICTURE_PALETTE_HALFWORDS);
    std::vector<u16> oam = std::vector<u16>(PICTURE_OAM_HALFWORDS);
    PictureRegisters registers{};

    SolidLayers() {
        for (u32 n = 0; n < 4; ++n) {
            u16 pair = static_cast<u16>((n + 1) * 0x1111);
            for (u32 i = 0; i < 16; ++i) banks[(n * 0x4000) / 2 + i] = pair;
            palette[n + 1] = kColours[n];
        }
        palette[0] = kBackdrop;
        for (u32 i = 0; i < 16; ++i) banks[0x20000 / 2 + i] = 0x1111;
        palette[256 + 1] = kSprite;
        for (u32 i = 0; i < 128; ++i) oam[4 * i] = 0x200;  // hidden
        registers.vramcnt[0] = 0x81;
        registers.vramcnt[1] = 0x82;
        PictureEngineRegisters& a = registers.engine[0];
        a.dispcnt = 1u << 16;
        for (u32 n = 0; n < 4; ++n) a.bgcnt[n] = static_cast<u16>(n << 2 | 31u << 8 | 3);
    }
    PictureEngineRegisters& a() { return registers.engine[0]; }
    void show(u32 bg, u32 priority) {
        a().dispcnt |= 0x100u << bg;
        a().bgcnt[bg] = static_cast<u16>((a().bgcnt[bg] & ~3u) | priority);
    }
    std::vector<u32> draw() {
        std::vector<u32> out(MODEL_WIDTH * MODEL_HEIGHT);
        ModelMemory memory = {banks.data(), palette.data(), oam.data()};
        model_draw(&memory, &registers, 0, out.data());
        return out;
    }
};

u32 at(const std::vector<u32>& picture, u32 x, u32 y) {
    return picture[y * MODEL_WIDTH + x];
}

TEST(PictureModel, AmongEqualPrioritiesTheLowerBackgroundWins) {
    SolidLayers setup;
    setup.show(1, 2);
    setup.show(2, 2);
    EXPECT_EQ(at(setup.draw(), 10, 10), c18(0, 62, 0));
}

TEST(PictureModel, ASpriteBeatsABackgroundOfItsPriority) {
    SolidLayers setup;
    setup.show(0, 1);
    setup.a().dispcnt |= 0x1000 | 0x10;
    setup.oam[0] = 20;        // y 20, 8 x 8, 16 colours
    setup.oam[1] = 30;        // x 30
    setup.oam[2] = 1u << 10;  // tile 0, priority 1
    auto picture = setup.draw();
    EXPECT_EQ(at(picture, 30, 20), c18(0, 62, 62));
    EXPECT_EQ(at(picture, 38, 20), c18(62, 0, 0)) << "beside the sprite";
}

TEST(PictureModel, AWindowFrom200To50WrapsAroundTheLine) {
    SolidLayers setup;
    setup.show(0, 0);
    setup.show(1, 1);
    setup.a().dispcnt |= 1u << 13;
    setup.a().winh[0] = 200 << 8 | 50;
    setup.a().winv[0] = 0 << 8 | 192;
    setup.a().winin = 0x01;   // inside: BG0
    setup.a().winout = 0x02;  // outside: BG1
    auto picture = setup.draw();
    for (u32 x : {0u, 49u, 200u, 255u}) EXPECT_EQ(at(picture, x, 5), c18(62, 0, 0)) << x;
    for (u32 x : {50u, 199u}) EXPECT_EQ(at(picture, x, 5), c18(0, 62, 0)) << x;
}

struct EffectCase {
    const char* name;
    u16 bldcnt, bldalpha, bldy, master_bright;
    u32 display_mode;
    u32 want;
};

// BG0 red (62, 0, 0) in front of BG1 green (0, 62, 0).
const EffectCase kEffects[] = {
    {"alpha 8 + 8", 1 << 6 | 0x01 | 0x0200, 0x0808, 0, 0, 1, c18(31, 31, 0)},
    {"alpha 20 counts as 16", 1 << 6 | 0x01 | 0x0200, 0x0014, 0, 0, 1, c18(62, 0, 0)},
    {"alpha needs a second target behind", 1 << 6 | 0x01 | 0x0400, 0x0808, 0, 0, 1, c18(62, 0, 0)},
    {"brighten by BLDY 20, as 16", 2 << 6 | 0x01, 0, 20, 0, 1, c18(63, 63, 63)},
    {"darken by 8", 3 << 6 | 0x01, 0, 8, 0, 1, c18(31, 0, 0)},
    {"master brightness down 16", 0, 0, 0, 0x8010, 1, 0},
    {"master brightness with factor 0", 0, 0, 0, 0x8000, 1, c18(62, 0, 0)},
    {"master brightness up 8", 0, 0, 0, 0x4008, 1, c18(62, 31, 31)},
    {"display mode 0 is white", 0, 0, 0, 0, 0, 0x3FFFF},
    {"display mode 3 is black", 0, 0, 0, 0, 3, 0},
};

TEST(PictureModel, ColourEffectsAndBrightness) {
    for (const EffectCase& c : kEffects) {
        SolidLayers setup;
        setup.show(0, 0);
        setup.show(1, 1);
        setup.a().dispcnt = (setup.a().dispcnt & ~0x30000u) | c.display_mode << 16;
        setup.a().bldcnt = c.bldcnt;
        setup.a().bldalpha = c.bldalpha;
        setup.a().bldy = c.bldy;
        setup.a().master_bright = c.master_bright;
        EXPECT_EQ(at(setup.draw(), 100, 100), c.want) << c.name;
    }
}

TEST(PictureModel, TwoBanksOnOnePageReadAsTheirOr) {
    SolidLayers setup;
    setup.show(0, 0);
    // Bank E on engine A's first background page too: its tile 0 is all colour 2, and 1 | 2 = 3.
    setup.registers.vramcnt[4] = 0x81;
    for (u32 i = 0; i < 16; ++i) setup.banks[0x80000 / 2 + i] = 0x2222;
    EXPECT_EQ(at(setup.draw(), 0, 0), c18(0, 0, 62));
}

// The VRAM scene's table of where each bank shows agrees with the bank mapping rules: at every
// place and sampled offset the CPU reaches exactly that bank's byte.
TEST(PictureModel, TheVramScenesMappingsAreWhereTheBanksShow) {
    for (u32 m = 0; m < vram_mapping_count; ++m) {
        const VramMapping& map = vram_mappings[m];
        u8 vramcnt[9] = {};
        vramcnt[map.bank] = map.control;
        u32 size = vram_bank_size[map.bank];
        for (u32 copy = 0; copy < map.copies; ++copy) {
            for (u32 offset : {0u, size / 2 + 6, size - 2}) {
                u32 offsets[9];
                u32 address = map.address + copy * map.stride + offset;
                ASSERT_EQ(model_cpu_banks(vramcnt, address, offsets), 1u)
                    << "mapping " << m << std::hex << " at 0x" << address;
                EXPECT_EQ(offsets[0], vram_bank_offset[map.bank] + offset)
                    << "mapping " << m << std::hex << " at 0x" << address;
            }
        }
    }
}

// Two pixels of BUSY's first frame on engine A, worked out by hand from the generators:
// - (100, 50), inside window 0 (BG0, BG1, BG3, sprites, effects): sprites 45 (priority 2) and 58
//   (priority 1, 64 x 32, 16 colours, at (52, 39)) cover it; 58 wins, its texel (15, 11) in
//   tile 438 is colour 5 of sprite palette 15, 15-bit (15, 3, 3). Sprites are no first target
//   of the alpha blend, so it stays (30, 6, 6).
// - (200, 10), outside both windows (BG0-BG2, sprites, effects): sprite 123 (32 x 8, 256
//   colours, semi-transparent, priority 0, mirrored) shows texel (31, 3), colour 135, 15-bit
//   (18, 4, 15); behind it is BG0, no second target, so it is not blended: (36, 8, 30).
TEST(PictureModel, BusyPixelsWorkedOutByHand) {
    std::vector<u16> banks(PICTURE_BANK_BYTES / 2), palette(PICTURE_PALETTE_HALFWORDS),
        oam(PICTURE_OAM_HALFWORDS);
    picture_fill(PICTURE_BUSY, banks.data(), palette.data(), oam.data());
    PictureRegisters registers;
    picture_registers(PICTURE_BUSY, 0, &registers);
    ModelMemory memory = {banks.data(), palette.data(), oam.data()};
    std::vector<u32> picture(MODEL_WIDTH * MODEL_HEIGHT);
    model_draw(&memory, &registers, 0, picture.data());
    EXPECT_EQ(at(picture, 100, 50), c18(30, 6, 6));
    EXPECT_EQ(at(picture, 200, 10), c18(36, 8, 30));
}

// The golden pictures of BUSY were drawn by the model and looked at (both engines: four text
// backgrounds, 128 sprites some of them semi-transparent, two windows and alpha blending).
TEST(PictureModel, BusyMatchesItsGoldenPictures) {
    std::vector<u16> banks(PICTURE_BANK_BYTES / 2), palette(PICTURE_PALETTE_HALFWORDS),
        oam(PICTURE_OAM_HALFWORDS);
    picture_fill(PICTURE_BUSY, banks.data(), palette.data(), oam.data());
    ModelMemory memory = {banks.data(), palette.data(), oam.data()};
    for (u32 frame : {0u, 3u}) {
        PictureRegisters registers;
        picture_registers(PICTURE_BUSY, frame, &registers);
        for (u32 engine = 0; engine < 2; ++engine) {
            std::string path = std::string(ORVANE_SOURCE_DIR) + "/tests/data/cartridge/busy-frame" +
                               std::to_string(frame) + (engine ? "-b.bmp" : "-a.bmp");
            std::vector<u32> golden(MODEL_WIDTH * MODEL_HEIGHT), drawn(golden.size());
            ASSERT_TRUE(bmp_read(path.c_str(), golden.data(), MODEL_WIDTH, MODEL_HEIGHT)) << path;
            model_draw(&memory, &registers, engine, drawn.data());
            std::size_t first = 0;
            while (first < drawn.size() && drawn[first] == golden[first]) ++first;
            EXPECT_EQ(first, drawn.size()) << path << " differs first at (" << first % MODEL_WIDTH
                                           << ", " << first / MODEL_WIDTH << ")";
        }
    }
}

}  // namespace
}  // namespace orvane
