/*
 * Tests the VRAM bank mapper through its public face: bank control bytes are written through an
 * Arm9Io attached to the VideoMemory, and each test then looks at the CPU's reads and writes, the
 * renderer windows, the palette and texture slots and the counters. The fixture labels each 1 KB
 * of a bank with a unique 16-bit marker, written through the LCD window, so a later read tells
 * which bank and which offset a mapping reached. Most tests map one bank, check it and unmap it
 * again, so that only one bank is visible at a time.
 */
#include "nds/video/video_memory.h"

#include <gtest/gtest.h>

#include "nds/arm9_io.h"

namespace orvane::nds {
namespace {

// Bank indices 0 to 8, used both to index VideoMemory::banks and as set()'s bank argument.
enum : unsigned { A, B, C, D, E, F, G, H, I };

constexpr std::uint32_t lcd_base = 0x06800000;
constexpr std::uint8_t enabled = 0x80;

// Where each bank lies in the LCD-controller window.
constexpr std::uint32_t lcd_address(unsigned bank) {
    return lcd_base + VideoMemory::banks[bank].lcd_page * VideoMemory::block_size;
}

struct VideoMemoryTest : ::testing::Test {
    VideoMemoryTest() { vram.attach(io); }

    void set(unsigned bank, std::uint8_t value) {
        const std::uint32_t address = bank < H ? VideoMemory::vramcnt_a_address + bank
                                               : VideoMemory::vramcnt_h_address + (bank - H);
        io.write(address, 1, value);
    }
    // Marks every 1 KB of the bank with its bank number and position, through the LCD window,
    // and leaves the bank unmapped.
    void mark(unsigned bank) {
        set(bank, enabled);
        // One marker per 1 KB: for bank C (2) at offset 0x1FC00 it is 0x8000 | 0x200 | 0x7F =
        // 0x827F. Tests must therefore read at 1 KB boundaries of the bank.
        for (std::uint32_t at = 0; at < VideoMemory::banks[bank].size; at += 0x400) {
            vram.write(lcd_address(bank) + at, 2, marker(bank, at));
        }
        set(bank, 0);
    }
    static std::uint32_t marker(unsigned bank, std::uint32_t offset) {
        return 0x8000 | bank << 8 | offset >> 10;
    }

    Arm9Io io;
    VideoMemory vram;
};

TEST_F(VideoMemoryTest, EveryMappingShowsTheBankWhereTheTableSays) {
    struct Case {
        unsigned bank;
        std::uint8_t vramcnt;
        std::uint32_t address;  // as the ARM9 reads it
        std::uint32_t bank_offset;
    } cases[] = {
        {A, 0x81, 0x06000000, 0},
        {B, 0x89, 0x06020400, 0x400},
        {C, 0x99, 0x0607FC00, 0x1FC00},
        {D, 0x91, 0x06040000, 0},
        {A, 0x82, 0x06400000, 0},
        {B, 0x8A, 0x06420000, 0},
        {C, 0x84, 0x06200000 + 0x1F000, 0x1F000},
        {D, 0x84, 0x06600000 + 0x400, 0x400},
        {E, 0x81, 0x0600C000, 0xC000},
        {E, 0x82, 0x06400800, 0x800},
        {F, 0x81, 0x06000000, 0},
        {F, 0x81, 0x06008000, 0},  // and again two pages on
        {G, 0x89, 0x06004000 + 0x400, 0x400},
        {F, 0x91, 0x06010000, 0},
        {G, 0x99, 0x0601C000, 0},
        {F, 0x82, 0x06408800, 0x800},  // page 2
        {H, 0x81, 0x06200000, 0},
        {H, 0x81, 0x06214000, 0x4000},  // pages 4-5 repeat 0-1
        {I, 0x81, 0x06208000, 0},
        {I, 0x81, 0x0620C400, 0x400},  // the 16 KB repeated on page 3
        {I, 0x82, 0x0661C000, 0},
        {A, 0x80, 0x06800000, 0},
        {I, 0x80, 0x068A0000, 0},
        {I, 0x80, 0x069A0000, 0},      // the LCD window repeats every 1 MB
        {B, 0x89, 0x060A0400, 0x400},  // engine A backgrounds repeat every 512 KB
    };
    // Every bank is marked first, then each case maps only its own bank, so the read cannot see
    // another bank's marker.
    for (unsigned bank = A; bank <= I; ++bank) mark(bank);
    for (const Case& c : cases) {
        set(c.bank, c.vramcnt);
        EXPECT_EQ(vram.read(c.address, 2), marker(c.bank, c.bank_offset))
            << "bank " << c.bank << " VRAMCNT 0x" << std::hex << unsigned{c.vramcnt} << " at 0x"
            << c.address;
        set(c.bank, 0);
    }
}

// A and B are both given 0x81 and share 0x06000000, so a read returns 0x0F01 | 0x3002 = 0x3F03.
TEST_F(VideoMemoryTest, OverlappingBanksReadAsTheirOr) {
    set(A, enabled);
    set(B, enabled);
    vram.write(lcd_address(A) + 0x10, 2, 0x0F01);
    vram.write(lcd_address(B) + 0x10, 2, 0x3002);
    set(A, 0x81);
    set(B, 0x81);
    EXPECT_EQ(vram.read(0x06000010, 2), 0x3F03u);
    EXPECT_EQ(vram.window(VideoMemory::kBackgroundsA).read16(0x10), 0x3F03u);
    // Two banks at one address means there is no single bank to report.
    EXPECT_FALSE(vram.single_bank(0x06000010));

    // A write through the overlap lands in both banks.
    vram.write(0x06000020, 4, 0x11223344);
    set(B, 0);
    EXPECT_EQ(vram.read(0x06000020, 4), 0x11223344u);
}

TEST_F(VideoMemoryTest, ControlRegistersAreMaskedWriteOnlyAndRebuildOnlyOnChange) {
    struct Case {
        unsigned bank;
        std::uint8_t written, stored;
    } cases[] = {{A, 0xFF, 0x9B}, {C, 0xFF, 0x9F}, {E, 0xFF, 0x87},
                 {F, 0xFF, 0x9F}, {H, 0xFF, 0x83}, {I, 0x7F, 0x03}};
    for (const Case& c : cases) {
        set(c.bank, c.written);
        EXPECT_EQ(vram.vramcnt(c.bank), c.stored) << c.bank;
    }
    EXPECT_EQ(io.read(VideoMemory::vramcnt_a_address, 4), 0u);
    EXPECT_EQ(io.read(VideoMemory::vramcnt_h_address, 2), 0u);

    const std::uint64_t rebuilds = vram.rebuilds();
    set(A, 0xFF);  // stores 0x9B again
    // Writing 0xFF again stores the same 0x9B, so the mapping is not rebuilt; 0x80 changes the
    // value and causes exactly one rebuild.
    EXPECT_EQ(vram.rebuilds(), rebuilds);
    set(A, 0x80);
    EXPECT_EQ(vram.rebuilds(), rebuilds + 1);
}

TEST_F(VideoMemoryTest, UnmappedAccessesReadZeroAreDroppedAndCounted) {
    // The fixture maps no bank, so this write is dropped, and both reads below return 0 and are
    // counted.
    vram.write(0x06000000, 4, 0xFFFFFFFF);
    EXPECT_EQ(vram.read(0x06000000, 4), 0u);
    EXPECT_EQ(vram.read(0x06800000 + 41 * VideoMemory::block_size, 2), 0u);
    EXPECT_EQ(vram.unmapped_writes(), 1u);
    EXPECT_EQ(vram.unmapped_reads(), 2u);
    // Renderer window reads of unmapped memory also return 0 but leave the CPU's unmapped-read
    // count alone.
    EXPECT_EQ(vram.window(VideoMemory::kSpritesB).read16(0x1234), 0u);
    EXPECT_EQ(vram.unmapped_reads(), 2u) << "renderer reads are not counted";
}

TEST_F(VideoMemoryTest, WritesMoveTheChangeCounterOfTheirBlock) {
    set(E, enabled);
    // E's second block, which the write below hits at byte 6 of that block.
    const unsigned block = VideoMemory::banks[E].offset / VideoMemory::block_size + 1;
    const std::uint32_t before = vram.change_counter(block);
    vram.write(lcd_address(E) + VideoMemory::block_size + 6, 1, 0x55);
    EXPECT_EQ(vram.change_counter(block), before + 1);
    // E's first block got no write, so its counter is still at its starting 0.
    EXPECT_EQ(vram.change_counter(block - 1), 0u);
}

TEST_F(VideoMemoryTest, SingleBankGivesTheBankAndItsOffset) {
    set(D, 0x89);  // engine A backgrounds at 0x20000
    // With D set to 0x89, 0x06024010 lies 0x4010 into D and in no other bank.
    auto spot = vram.single_bank(0x06020000 + 0x4010);
    ASSERT_TRUE(spot);
    EXPECT_EQ(spot->bank, D);
    EXPECT_EQ(spot->offset, 0x4010u);
    EXPECT_FALSE(vram.single_bank(0x06000000));
}

TEST_F(VideoMemoryTest, SlotsForTexturesAndExtendedPalettes) {
    for (unsigned bank = A; bank <= I; ++bank) mark(bank);
    struct Case {
        unsigned bank;
        std::uint8_t vramcnt;
        unsigned engine, slot;  // extended palette slot; engine 2 = texture palette slot
        std::uint32_t bank_offset;
    } palettes[] = {
        {E, 0x84, 0, 0, 0}, {E, 0x84, 0, 3, 0x6000}, {F, 0x84, 0, 0, 0}, {F, 0x8C, 0, 3, 0x2000},
        {G, 0x85, 0, 4, 0}, {H, 0x82, 1, 2, 0x4000}, {I, 0x83, 1, 4, 0}, {E, 0x83, 2, 2, 0x8000},
        {F, 0x93, 2, 4, 0}, {G, 0x9B, 2, 5, 0},
    };
    // Extended palette slots are read 0x2000 bytes apart in the engine's palette window; engine 2
    // cases instead check the texture palette slot's page, reading its first two bytes low byte
    // first.
    for (const Case& c : palettes) {
        set(c.bank, c.vramcnt);
        if (c.engine < 2) {
            EXPECT_TRUE(vram.has_extended_palette(c.engine, c.slot));
            EXPECT_EQ(vram.extended_palettes(c.engine).read16(c.slot * 0x2000),
                      marker(c.bank, c.bank_offset))
                << c.bank;
        } else {
            const VideoPage& page = vram.texture_palette_slot(c.slot);
            ASSERT_EQ(page.count, 1u) << c.bank;
            EXPECT_EQ(page.direct[0] | page.direct[1] << 8, marker(c.bank, c.bank_offset));
        }
        set(c.bank, 0);
    }
    // Every case unmapped its bank, so engine 0 slot 0 is left empty.
    EXPECT_FALSE(vram.has_extended_palette(0, 0));

    set(C, 0x93);  // texture slot 2
    // With C at 0x93 in texture slot 2, page 1 starts at C's offset 0x4000.
    const VideoPage& page = vram.texture_page(2, 1);
    ASSERT_EQ(page.count, 1u);
    EXPECT_EQ(page.direct[0] | page.direct[1] << 8, marker(C, 0x4000));
}

}  // namespace
}  // namespace orvane::nds
