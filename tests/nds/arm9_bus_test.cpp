/*
 * Exercises the ARM9 memory bus, the CP15 coprocessor that opens and sizes the bus's tightly
 * coupled memory windows, the watched bus that reports each store before it lands, and the routine
 * that places the ARM9 program in main memory. Each bus test builds an Arm9Bus over a RecordingIo,
 * so I/O accesses can be checked by the aligned address and width the bus hands on, while memories
 * are checked through their byte arrays. CP15 tests change the bus only through cp15.write and
 * read the result back with itcm_window and dtcm_window. Placement tests call place_program with a
 * RecordingNotice and inspect both the bus and the returned working copy.
 */
#include "nds/arm9_bus.h"

#include <gtest/gtest.h>

#include <vector>

#include "memory_fakes.h"
#include "nds/console.h"
#include "nds/cp15.h"
#include "nds/program.h"
#include "runtime/runtime.h"
#include "runtime/system.h"
#include "support/idle_system.h"

namespace orvane::nds {
namespace {

using testing::RecordingIo;
using testing::RecordingNotice;

class Arm9BusTest : public ::testing::Test {
protected:
    RecordingIo io;
    // Declared after io because members are built in declaration order and the bus keeps a
    // reference to io.
    Arm9Bus bus{io};
};

TEST_F(Arm9BusTest, MemoriesAreZeroAlignedAndLittleEndian) {
    for (auto* p : {bus.main_memory().data(), bus.shared_memory().data(), bus.palette().data(),
                    bus.oam().data(), bus.itcm().data(), bus.dtcm().data()}) {
        // Every backing array, and the BIOS below, must start on a 32-byte boundary.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 32, 0u);
    }
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bus.bios().data()) % 32, 0u);
    // Fresh memory reads zero, here at an arbitrary word inside main memory.
    EXPECT_EQ(bus.read32(0x02123450), 0u);

    bus.write32(0x02000000, 0x44332211);
    EXPECT_EQ(bus.read8(0x02000000), 0x11u);
    EXPECT_EQ(bus.read8(0x02000003), 0x44u);
    // Bytes 2 and 3 are 0x33 and 0x44, so the little-endian halfword is 0x4433.
    EXPECT_EQ(bus.read16(0x02000002), 0x4433u);
    bus.write16(0x02000001, 0xBBAA);  // lands on the halfword at 0x02000000
    bus.write8(0x02000003, 0x1CC);    // the low 8 bits only
    // Byte 0 and 1 now hold AA and BB from the halfword store, byte 2 keeps 0x33 and byte 3 takes
    // 0xCC, giving 0xCC33BBAA.
    EXPECT_EQ(bus.read32(0x02000000), 0xCC33BBAAu);
}

TEST_F(Arm9BusTest, UnalignedAccessesClearTheLowBits) {
    bus.write32(0x02000000, 0x44332211);
    EXPECT_EQ(bus.read32(0x02000002), 0x44332211u);
    // Both 0x02000002 and 0x02000003 drop to 0x02000000, so the whole word comes back without
    // rotation.
    EXPECT_EQ(bus.read32(0x02000003), 0x44332211u);
    // 0x02000001 drops to 0x02000000, so the halfword is the low two bytes, 0x2211.
    EXPECT_EQ(bus.read16(0x02000001), 0x2211u);
    bus.write32(0x02000006, 0xDDCCBBAA);
    // The store at 0x02000006 lands on the word at 0x02000004.
    EXPECT_EQ(bus.read32(0x02000004), 0xDDCCBBAAu);
}

TEST_F(Arm9BusTest, MirrorsOfEachMemory) {
    struct Mirror {
        // Each pair pairs an address with a repeat of it: main memory every 4 MiB, shared memory
        // every 32 KiB (0x7F8000 is a multiple of 0x8000), palette and OAM every 2 KiB.
        std::uint32_t address, mirror;
    } mirrors[] = {
        {0x02000000, 0x02400000}, {0x02000004, 0x02C00004}, {0x023FFFFC, 0x02FFFFFC},
        {0x03000000, 0x037F8000}, {0x03000010, 0x03FF8010}, {0x05000000, 0x05000800},
        {0x050007FC, 0x05FFFFFC}, {0x07000000, 0x07000800}, {0x070007FC, 0x07FFFFFC},
    };
    // Pre-incremented before each store so no write repeats an earlier value and a stale byte
    // cannot pass the check.
    std::uint32_t value = 0x1000;
    for (auto [address, mirror] : mirrors) {
        bus.write32(address, ++value);
        EXPECT_EQ(bus.read32(mirror), value) << std::hex << mirror;
        bus.write32(mirror, ++value);
        EXPECT_EQ(bus.read32(address), value) << std::hex << address;
        // Mirrored addresses count as memory just like the first copy.
        EXPECT_TRUE(bus.is_memory(mirror));
    }
}

TEST_F(Arm9BusTest, EveryMirrorOfAStoreHasOneCanonicalAddress) {
    // Opens the instruction TCM over the first 32 MiB, so its 32 KiB repeat through 0x00000000 to
    // 0x01FFFFFF.
    bus.set_itcm(true, true, 0x2000000);
    bus.set_dtcm(true, true, 0x027C0000, 0x8000);
    struct Case {
        std::uint32_t address, canonical;
    } cases[] = {
        {0x02000100, 0x02000100}, {0x02400100, 0x02000100}, {0x02FFFFFC, 0x023FFFFC},
        {0x00000100, 0x01FF8100}, {0x01000100, 0x01FF8100}, {0x01FF8100, 0x01FF8100},
        {0x027C4004, 0x027C0004},  // the data TCM, above main memory's mirror there
        {0x037F8010, 0x03000010}, {0x05000810, 0x05000010}, {0x07FFFFFC, 0x070007FC},
        {0x04000208, 0x04000208}, {0x06000000, 0x06000000}, {0x08000000, 0x08000000},
    };
    // For the instruction TCM, 0x00000100 and 0x01000100 both name 0x01FF8100, the repeat at
    // 0x02000000 minus 0x8000; I/O, video and cartridge addresses come back unchanged.
    for (auto [address, canonical] : cases)
        EXPECT_EQ(bus.canonical(address), canonical) << std::hex << address;

    // A window smaller than the memory names the bytes by their own addresses; a window that
    // cannot be written leaves the address to what lies beneath.
    bus.set_itcm(true, true, 0x1000);
    // With a 4 KiB window the last word is named by its own address instead of a higher repeat.
    EXPECT_EQ(bus.canonical(0x00000FFC), 0x00000FFCu);
    bus.set_dtcm(true, false, 0x027C0000, 0x4000);
    // Writes now go to main memory: 0x027C0004 is 0x7C0004 into the main range, and 0x7C0004
    // modulo 4 MiB is 0x3C0004, giving 0x023C0004.
    EXPECT_EQ(bus.canonical(0x027C0004), 0x023C0004u);
}

TEST_F(Arm9BusTest, BiosIsReadOnlyAndBounded) {
    std::vector<std::uint8_t> bios(0x1100);
    // A varying pattern, so a read from a wrong offset would not match by chance.
    for (std::size_t i = 0; i < bios.size(); ++i) bios[i] = static_cast<std::uint8_t>(i * 7 + 1);
    bus.load_bios(bios.data(), bios.size());
    EXPECT_EQ(bus.read32(0xFFFF0000), read_le32(bios.data()));
    // Only the first 4 KiB of the 0x1100-byte image is mapped: 0xFFFF0FFC is its last word and
    // 0xFFFF1000 lies past the end.
    EXPECT_EQ(bus.read32(0xFFFF0FFC), read_le32(bios.data() + 0xFFC));
    EXPECT_EQ(bus.read32(0xFFFF1000), 0u);
    EXPECT_TRUE(bus.is_memory(0xFFFF0FFF));
    EXPECT_FALSE(bus.is_memory(0xFFFF1000));
    // Addresses below 0xFFFF0000 in the top region are unmapped.
    EXPECT_FALSE(bus.is_memory(0xFF000000));

    bus.write32(0xFFFF0000, 0xDEADBEEF);
    bus.write8(0xFFFF0001, 0xEE);
    // Both the word and the byte store are dropped, leaving the loaded bytes.
    EXPECT_EQ(bus.read32(0xFFFF0000), read_le32(bios.data()));

    // A shorter image leaves the rest of the BIOS zero, even after a longer one.
    const std::uint8_t small[] = {1, 2, 3};
    bus.load_bios(small, sizeof small);
    // Bytes 1, 2, 3 then a zero give 0x00030201.
    EXPECT_EQ(bus.read32(0xFFFF0000), 0x00030201u);
    // The tail of the earlier, longer image is cleared rather than kept.
    EXPECT_EQ(bus.read32(0xFFFF0FFC), 0u);
}

TEST_F(Arm9BusTest, UnmappedAddressesReadZeroAndDropWrites) {
    for (std::uint32_t address :
         {0x00000000u, 0x01000000u, 0x08000000u, 0x10000000u, 0xFEFFFFFCu}) {
        bus.write32(address, 0x12345678);
        EXPECT_EQ(bus.read32(address), 0u) << std::hex << address;
        EXPECT_FALSE(bus.is_memory(address));
    }
}

TEST_F(Arm9BusTest, IoAndVideoMemoryGoThroughTheirObjects) {
    // The fake answers with a value built from the aligned address, so 0x04000102 reaches it as
    // 0x04000100 with width 4.
    EXPECT_EQ(bus.read32(0x04000102), 0x40000100u);
    // The halfword read is made at 0x04000130 and its result cut to 16 bits.
    EXPECT_EQ(bus.read16(0x04000131), 0x20000130u & 0xFFFF);
    // Byte reads keep their low address bits.
    EXPECT_EQ(bus.read8(0x04000301), 0x01u);
    // Reaches the fake as a halfword at 0x04000208 with the value cut to 0x2345; the byte write
    // below is cut to 0x01.
    bus.write16(0x04000209, 0x12345);
    bus.write8(0x04000208, 0x101);
    EXPECT_EQ(io.reads, (std::vector<std::pair<std::uint32_t, unsigned>>{
                            {0x04000100, 4}, {0x04000130, 2}, {0x04000301, 1}}));
    EXPECT_EQ(io.writes,
              (std::vector<RecordingIo::Write>{{0x04000208, 2, 0x2345}, {0x04000208, 1, 0x01}}));
    // I/O is never reported as memory.
    EXPECT_FALSE(bus.is_memory(0x04000000));

    bus.write32(0x06000000, 0xFFFFFFFF);
    // With no window over it, video memory drops stores and reads zero on this bus.
    EXPECT_EQ(bus.read32(0x06000000), 0u);
    EXPECT_FALSE(bus.is_memory(0x06000000));
}

TEST_F(Arm9BusTest, CopyToMainMemoryAtTheEdges) {
    std::vector<std::uint8_t> whole(0x400000, 0xA5);
    // Exactly 4 MiB at the start fills main memory to its last word.
    EXPECT_TRUE(bus.copy_to_main_memory(0x02000000, whole.data(), whole.size()));
    EXPECT_EQ(bus.read32(0x023FFFFC), 0xA5A5A5A5u);
    whole.push_back(0);
    // One byte more than main memory is refused.
    EXPECT_FALSE(bus.copy_to_main_memory(0x02000000, whole.data(), whole.size()));
    // Starting below main memory is refused, as is running past 0x02400000 from 0x023FFFFD.
    EXPECT_FALSE(bus.copy_to_main_memory(0x01FFFFFC, whole.data(), 4));
    EXPECT_FALSE(bus.copy_to_main_memory(0x023FFFFD, whole.data(), 4));
    // A zero-length copy is accepted only when its start is at or below the end of main memory:
    // 0x02400000 passes, 0x02400001 does not.
    EXPECT_FALSE(bus.copy_to_main_memory(0x02400001, whole.data(), 0));
    EXPECT_TRUE(bus.copy_to_main_memory(0x02400000, whole.data(), 0));
    // Here start plus length would wrap past 32 bits; the copy is still refused.
    EXPECT_FALSE(bus.copy_to_main_memory(0xFFFFFFFF, whole.data(), 1));

    const std::uint8_t bytes[] = {1, 2, 3, 4};
    EXPECT_TRUE(bus.copy_to_main_memory(0x023FFFFC, bytes, 4));
    EXPECT_EQ(bus.read32(0x023FFFFC), 0x04030201u);
}

TEST_F(Arm9BusTest, ReadMainAndWriteMainStayInsideMainMemory) {
    bus.write_main(0x02001000, 4, 0x11223344);
    // read_main takes the address modulo the 4 MiB, so 0x02401000 and 0x00001000 both reach offset
    // 0x1000.
    EXPECT_EQ(bus.read_main(0x02401000, 4), 0x11223344u);
    // Unlike read16, read_main keeps the low bits: offset 0x1002 holds 0x22 then 0x11.
    EXPECT_EQ(bus.read_main(0x00001002, 2), 0x1122u);
    EXPECT_EQ(bus.read_main(0x02001001, 1), 0x33u);
    EXPECT_EQ(bus.read32(0x02001000), 0x11223344u);

    // Accesses that would run past the end wrap to the start, as the mirrors do.
    bus.write_main(0x023FFFFE, 4, 0xAABBCCDD);
    // Of the four bytes DD CC BB AA, the first two fill the last two bytes of main memory and the
    // rest wrap to offset 0.
    EXPECT_EQ(bus.read8(0x023FFFFE), 0xDDu);
    EXPECT_EQ(bus.read8(0x023FFFFF), 0xCCu);
    EXPECT_EQ(bus.read16(0x02000000), 0xAABBu);
    EXPECT_EQ(bus.read_main(0x023FFFFE, 4), 0xAABBCCDDu);
    // The wrapped halfword is 0xCC from the last byte and 0xBB from offset 0.
    EXPECT_EQ(bus.read_main(0x023FFFFF, 2), 0xBBCCu);
}

TEST_F(Arm9BusTest, TcmWindowsComeFirstAndHideWhatLiesBeneath) {
    bus.set_itcm(true, true, 0x2000000);
    bus.set_dtcm(true, true, 0x04000000, 0x4000);

    bus.write32(0x00000000, 0x11111111);
    // 0x01000000 is a multiple of 0x8000, so it shows the same byte as offset 0.
    EXPECT_EQ(bus.read32(0x01000000), 0x11111111u);  // the 32 KiB repeat through the window
    EXPECT_EQ(bus.read32(0x00008000), 0x11111111u);
    EXPECT_EQ(bus.itcm()[0], 0x11);

    bus.write32(0x04000000, 0x22222222);
    // The data TCM at 0x04000000 hides the I/O registers there.
    EXPECT_EQ(bus.read32(0x04000000), 0x22222222u);
    EXPECT_EQ(bus.read32(0x04004000), 0x40004000u);  // past the window: I/O again
    EXPECT_TRUE(io.writes.empty());
    // Only the read at 0x04004000 past the window reached the fake; the store and read inside it
    // did not.
    EXPECT_EQ(io.reads.size(), 1u);
    EXPECT_TRUE(bus.is_memory(0x04000000));
    // The last byte of the 32 MiB instruction window counts as memory even though nothing else is
    // mapped there.
    EXPECT_TRUE(bus.is_memory(0x01FFFFFF));

    // Where both windows cover an address, the instruction TCM wins.
    bus.set_dtcm(true, true, 0x00000000, 0x4000);
    bus.write32(0x00000010, 0x33333333);
    EXPECT_EQ(bus.itcm()[0x10], 0x33);
    EXPECT_EQ(bus.dtcm()[0x10], 0x00);

    // Video memory is hidden too.
    bus.set_dtcm(true, true, 0x06000000, 0x1000);
    bus.write32(0x06000FFC, 0x44444444);
    EXPECT_EQ(bus.read32(0x06000FFC), 0x44444444u);
    // Past the 4 KiB window the address is plain video memory again and reads zero.
    EXPECT_EQ(bus.read32(0x06001000), 0u);
}

TEST_F(Arm9BusTest, DataTcmOffsetIsRelativeToItsBase) {
    bus.set_dtcm(true, true, 0x027C0000, 0x8000);
    bus.write32(0x027C0004, 0x55);
    // 0x027C0004 is four bytes above the window base, so it lands at dtcm index 4.
    EXPECT_EQ(bus.dtcm()[4], 0x55);
    EXPECT_EQ(bus.read32(0x027C4004), 0x55u);  // a 32 KiB window repeats the 16 KiB
    // Main memory under the window is untouched.
    EXPECT_EQ(bus.main_memory()[0x3C0004], 0);
}

TEST_F(Arm9BusTest, WriteOnlyTcmReadsFallThrough) {
    bus.write32(0x027C0000, 0xAAAA5555);  // main memory beneath the window
    bus.set_dtcm(false, true, 0x027C0000, 0x4000);
    bus.write32(0x027C0000, 0x12345678);
    EXPECT_EQ(bus.dtcm()[0], 0x78);
    // With reads closed, the value comes from main memory beneath, not from the TCM just written.
    EXPECT_EQ(bus.read32(0x027C0000), 0xAAAA5555u);
    EXPECT_TRUE(bus.is_memory(0x027C0000));  // main memory answers

    bus.set_itcm(false, true, 0x8000);
    bus.write32(0x00000000, 1);
    // Nothing lies beneath the instruction window at 0, so the read is zero and is not memory,
    // though the store reached the TCM.
    EXPECT_EQ(bus.read32(0x00000000), 0u);
    EXPECT_FALSE(bus.is_memory(0x00000000));
    EXPECT_EQ(bus.itcm()[0], 1);

    // A readable, closed-for-writing window reads its memory but writes go beneath.
    bus.set_dtcm(true, false, 0x027C0000, 0x4000);
    bus.write32(0x027C0000, 0x0BADF00D);
    EXPECT_EQ(bus.read32(0x027C0000), 0x12345678u);
    // The store went to main memory at offset 0x3C0000, whose low byte is 0x0D.
    EXPECT_EQ(bus.main_memory()[0x3C0000], 0x0D);
}

TEST_F(Arm9BusTest, WindowsAtTheTopOfTheAddressSpace) {
    // A window larger than what is left above its base ends at the top, never wrapping.
    bus.set_dtcm(true, true, 0xFFFFF000, std::uint64_t{1} << 40);
    // The window spans 0xFFFFF000 up to the top of the address space.
    bus.write32(0xFFFFFFFC, 0x77);
    EXPECT_EQ(bus.read32(0xFFFFFFFC), 0x77u);
    EXPECT_EQ(bus.read32(0x02000000), 0u);
    EXPECT_EQ(bus.read32(0xFFFF0000), 0u);  // the BIOS, below the window
    // Address 0 stays unmapped, showing the huge window did not wrap round.
    EXPECT_FALSE(bus.is_memory(0x00000000));
}

// ---- CP15 ----

TEST(Cp15Test, ResetAndBootValues) {
    RecordingIo io;
    Arm9Bus bus(io);
    Cp15 cp15(bus);
    // At reset the control register reads 0x78 and both windows are closed.
    EXPECT_EQ(cp15.read(1, 0, 0), 0x78u);
    EXPECT_FALSE(bus.itcm_window().readable || bus.itcm_window().writable);
    EXPECT_FALSE(bus.dtcm_window().readable || bus.dtcm_window().writable);
    EXPECT_EQ(cp15.read(0, 0, 0), 0x41059461u);
    EXPECT_EQ(cp15.read(0, 0, 1), 0x0F0D2112u);
    EXPECT_EQ(cp15.read(0, 0, 2), 0x00140180u);
    // Other opcode2 and crm values under register 0 read zero.
    EXPECT_EQ(cp15.read(0, 0, 3), 0u);
    EXPECT_EQ(cp15.read(0, 1, 0), 0u);

    // boot sets the control and both TCM region registers, and the bus windows follow from them.
    cp15.boot();
    EXPECT_EQ(cp15.read(1, 0, 0), 0x0005707Du);
    EXPECT_EQ(cp15.read(9, 1, 0), 0x0300000Au);
    EXPECT_EQ(cp15.read(9, 1, 1), 0x00000020u);
    const TcmWindow& itcm = bus.itcm_window();
    EXPECT_TRUE(itcm.readable && itcm.writable);
    EXPECT_EQ(itcm.base, 0u);
    EXPECT_EQ(itcm.size, 0x2000000u);
    const TcmWindow& dtcm = bus.dtcm_window();
    EXPECT_TRUE(dtcm.readable && dtcm.writable);
    EXPECT_EQ(dtcm.base, 0x03000000u);
    EXPECT_EQ(dtcm.size, 0x4000u);

    // With the boot values, 0x01000000 is the instruction TCM's first byte.
    bus.itcm()[0] = 0x9A;
    // With the instruction window spanning 32 MiB, 0x01000000 is a repeat of offset 0.
    EXPECT_EQ(bus.read8(0x01000000), 0x9Au);
    bus.dtcm()[0] = 0x5C;
    EXPECT_EQ(bus.read8(0x03000000), 0x5Cu);
    // The data TCM ends 16 KiB above 0x03000000, so 0x03004000 is shared memory, still zero.
    EXPECT_EQ(bus.read8(0x03004000), 0u);  // shared memory past the data TCM
}

TEST(Cp15Test, ControlWritesReplaceOnlyTheirBits) {
    RecordingIo io;
    Arm9Bus bus(io);
    Cp15 cp15(bus);
    cp15.write(1, 0, 0, 0xFFFFFFFF);
    // Only the bits in 0x000FF085 take the written value; the 0x78 bits stay set.
    EXPECT_EQ(cp15.read(1, 0, 0), 0x000FF085u | 0x78u);
    cp15.write(1, 0, 0, 0);
    // Writing zero clears every writable bit but cannot clear 0x78.
    EXPECT_EQ(cp15.read(1, 0, 0), 0x78u);
}

TEST(Cp15Test, RegionSizes) {
    RecordingIo io;
    Arm9Bus bus(io);
    Cp15 cp15(bus);
    cp15.boot();
    struct Case {
        std::uint32_t region;
        std::uint32_t base;
        std::uint64_t size;
    } cases[] = {
        {0x0300000A, 0x03000000, 16 * 1024},
        {0x027C0000, 0x027C0000, 4096},
        {0x027C0002, 0x027C0000, 4096},
        {0x027C0006, 0x027C0000, 4096},
        {0x027C0008, 0x027C0000, 8192},
        {0x027C0FFF, 0x027C0000, std::uint64_t{512} << 31},
        {0x0080003E, 0x00800000, std::uint64_t{512} << 31},
    };
    for (const auto& c : cases) {
        // Region writes move the data window at once, without another control write.
        cp15.write(9, 1, 0, c.region);
        EXPECT_EQ(bus.dtcm_window().base, c.base) << std::hex << c.region;
        EXPECT_EQ(bus.dtcm_window().size, c.size) << std::hex << c.region;
    }
    cp15.write(9, 1, 1, 0x0000000A);
    EXPECT_EQ(bus.itcm_window().size, 16 * 1024u);
    cp15.write(9, 1, 1, 0xFFFFF002);  // the base bits of the instruction TCM are ignored
    EXPECT_EQ(bus.itcm_window().base, 0u);
    EXPECT_EQ(bus.itcm_window().size, 4096u);
}

TEST(Cp15Test, ControlBitsOpenAndCloseTheWindows) {
    RecordingIo io;
    Arm9Bus bus(io);
    Cp15 cp15(bus);
    cp15.boot();
    struct Case {
        std::uint32_t control;
        bool dtcm_read, dtcm_write, itcm_read, itcm_write;
    } cases[] = {
        {0x0005707D, true, true, true, true},   {0x0007707D, false, true, true, true},
        {0x000D707D, true, true, false, true},  {0x0004707D, false, false, true, true},
        {0x0001707D, true, true, false, false}, {0x0002707D, false, false, false, false},
    };
    for (const auto& c : cases) {
        cp15.write(1, 0, 0, c.control);
        EXPECT_EQ(bus.dtcm_window().readable, c.dtcm_read) << std::hex << c.control;
        EXPECT_EQ(bus.dtcm_window().writable, c.dtcm_write) << std::hex << c.control;
        EXPECT_EQ(bus.itcm_window().readable, c.itcm_read) << std::hex << c.control;
        EXPECT_EQ(bus.itcm_window().writable, c.itcm_write) << std::hex << c.control;
    }

    // Bit 17: data TCM reads go to main memory beneath, writes still land in the TCM.
    cp15.write(9, 1, 0, 0x027C000A);
    cp15.write(1, 0, 0, 0x0007707D);
    // write_main goes straight to main memory beneath the window, setting the value a
    // fallen-through read will see.
    bus.write_main(0x027C0000, 4, 0xCAFEF00D);
    bus.write32(0x027C0000, 0x12345678);
    EXPECT_EQ(bus.read32(0x027C0000), 0xCAFEF00Du);
    EXPECT_EQ(read_le32(bus.dtcm().data()), 0x12345678u);
    cp15.write(1, 0, 0, 0x0005707D);
    // Clearing bit 17 again makes reads return the TCM contents.
    EXPECT_EQ(bus.read32(0x027C0000), 0x12345678u);
}

TEST(Cp15Test, StoredRegistersAndTheRest) {
    RecordingIo io;
    Arm9Bus bus(io);
    Cp15 cp15(bus);
    struct Key {
        std::uint32_t crn, crm, opcode2;
    };
    // Each key reads back what was written to it, and shares storage only where intended.
    const Key stored[] = {{2, 0, 0}, {2, 0, 1}, {3, 0, 0}, {5, 0, 0}, {5, 0, 1},
                          {5, 0, 2}, {5, 0, 3}, {6, 0, 0}, {6, 7, 0}, {13, 0, 1}};
    std::uint32_t value = 0x100;
    for (auto [crn, crm, opcode2] : stored) {
        cp15.write(crn, crm, opcode2, ++value);
        EXPECT_EQ(cp15.read(crn, crm, opcode2), value) << crn << "," << crm << "," << opcode2;
    }
    // Still holds the first value after all later writes, so no other key shares its storage.
    EXPECT_EQ(cp15.read(2, 0, 0), 0x101u);
    cp15.write(6, 3, 1, 0xAB);  // one register per protection region
    EXPECT_EQ(cp15.read(6, 3, 0), 0xABu);
    cp15.write(13, 1, 1, 0xCD);  // one process ID for both keys
    EXPECT_EQ(cp15.read(13, 0, 1), 0xCDu);

    const Key ignored[] = {{0, 0, 0}, {7, 5, 0}, {9, 0, 0}, {9, 0, 1},  {4, 0, 0},
                           {5, 0, 4}, {6, 8, 0}, {6, 0, 2}, {13, 0, 0}, {15, 0, 0}};
    for (auto [crn, crm, opcode2] : ignored) {
        cp15.write(crn, crm, opcode2, 0xFFFFFFFF);
        // Writes to these keys are dropped; register 0 keeps answering its fixed reset value and
        // the rest read zero.
        std::uint32_t expected = crn == 0 ? 0x41059461u : 0u;
        EXPECT_EQ(cp15.read(crn, crm, opcode2), expected) << crn << "," << crm << "," << opcode2;
    }
    // Even the crn 7 write in the ignored list does not request a wait.
    EXPECT_FALSE(cp15.wait_for_interrupt_requested());
}

TEST(Cp15Test, WaitForInterruptKeys) {
    RecordingIo io;
    Arm9Bus bus(io);
    Cp15 cp15(bus);
    for (auto [crm, opcode2] : {std::pair{0u, 4u}, std::pair{8u, 2u}}) {
        cp15.write(7, crm, opcode2, 0);
        EXPECT_TRUE(cp15.wait_for_interrupt_requested());
        // Taking the request reports it once and clears it, so the second take is false.
        EXPECT_TRUE(cp15.take_wait_for_interrupt());
        EXPECT_FALSE(cp15.take_wait_for_interrupt());
    }
    cp15.write(7, 5, 0, 0);
    cp15.write(7, 10, 4, 0);
    // Other crn 7 keys do not request a wait.
    EXPECT_FALSE(cp15.take_wait_for_interrupt());
}

// ---- The watched bus ----

TEST(WatchedBusTest, EveryStoreIsNoticedBeforeItLands) {
    RecordingIo io;
    Arm9Bus bus(io);
    struct OrderCheck : RecordingNotice {
        Arm9Bus* bus = nullptr;
        std::vector<std::uint32_t> seen;
        void note_write(std::uint32_t address) override {
            RecordingNotice::note_write(address);
            // Reads the aligned word at notice time; if the store had already landed this would
            // not be zero.
            seen.push_back(bus->read32(address & ~3u));
        }
    } notice;
    notice.bus = &bus;
    Console::WatchedBus watched(bus, notice);

    watched.write8(0x02000101, 0xAA);
    watched.write16(0x02000203, 0xBBBB);
    watched.write32(0x02000306, 0xCCCCCCCC);
    // Each noticed address is aligned to its store's width: 0x02000203 drops to 0x02000202 and
    // 0x02000306 to 0x02000304.
    EXPECT_EQ(notice.writes, (std::vector<std::uint32_t>{0x02000101, 0x02000202, 0x02000304}));
    // All three notices saw the old, zero contents, so each came before its store.
    EXPECT_EQ(notice.seen, (std::vector<std::uint32_t>{0, 0, 0}));
    EXPECT_EQ(bus.read8(0x02000101), 0xAAu);
    EXPECT_EQ(watched.read16(0x02000202), 0xBBBBu);
    EXPECT_EQ(watched.read32(0x02000304), 0xCCCCCCCCu);
    // Reads through the watched bus go to the same memory, at any width.
    EXPECT_EQ(watched.read8(0x02000304), 0xCCu);
}

// A translated function that does nothing, enough for a table entry.
void translated_nothing(game::ProcessorModel*) {}

TEST(WatchedBusTest, StoresOfAnyWidthMarkTranslatedCodeStale) {
    RecordingIo io;
    Arm9Bus bus(io);
    orvane::testing::IdleSystem system;
    // One function made from the halfword at 0x02000100.
    const game::CodeRange range{0x02000100, 2};
    std::uint8_t stale = 1;
    const game::TranslatedEntry table[] = {
        {0x02000100, 0, translated_nothing, game::ORVANE_STATIC_PROGRAM, 0, &range, 1, 0, &stale},
        {},
    };
    runtime::Runtime runtime(bus, system, table);
    // Registers the first 4 KiB of main memory, which holds the range, as a static region.
    runtime.add_static_region(0x02000000, bus.main_memory().data(), 0x1000);
    Console::WatchedBus watched(bus, runtime);
    // The flag must start clear, or the per-store checks below would prove nothing.
    ASSERT_EQ(stale, 0);

    // Every store that changes a byte of the range marks it, whatever its width and
    // alignment; stores clear of the range leave it alone.
    struct Store {
        unsigned width;
        std::uint32_t address;
        bool marks;
    } stores[] = {
        {1, 0x02000101, true},  {2, 0x02000101, true},  {4, 0x02000102, true},
        {1, 0x020000F0, false}, {4, 0x020000FE, false}, {4, 0x02000104, false},
    };
    for (const Store& store : stores) {
        // Stores write zero over bytes that were already zero, so the entry is still accepted
        // before each one.
        ASSERT_NE(runtime.find_translated(0x02000100), nullptr);
        ASSERT_EQ(stale, 0);
        if (store.width == 1) watched.write8(store.address, 0);
        if (store.width == 2) watched.write16(store.address, 0);
        if (store.width == 4) watched.write32(store.address, 0);
        EXPECT_EQ(stale, store.marks ? 1 : 0)
            << store.width << " bytes at " << std::hex << store.address;
        // Clears the flag so each store is judged on its own.
        stale = 0;
    }
    // The bytes still equal the registered ones, so the function is accepted again.
    EXPECT_NE(runtime.find_translated(0x02000100), nullptr);
}

// ---- Placing the program ----

class PlacementTest : public ::testing::Test {
protected:
    Result<std::vector<std::uint8_t>> place(std::uint32_t load, std::size_t size) {
        // Fills an image of the given size with 0x5A at the given load address and places it on
        // the fixture's bus.
        program.load = load;
        program.arm9.assign(size, 0x5A);
        return place_program(program, bus, notice);
    }

    RecordingIo io;
    Arm9Bus bus{io};
    RecordingNotice notice;
    Program program;
};

TEST_F(PlacementTest, ProgramsAtTheEdgesOfMainMemory) {
    auto whole = place(0x02000000, 0x400000);
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_EQ(notice.loads,
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x02000000, 0x400000}}));
    EXPECT_EQ(bus.read32(0x02000000), 0x5A5A5A5Au);

    const std::string message = "the ARM9 program does not fit in main memory at its load address";
    for (auto [load, size] : {std::pair<std::uint32_t, std::size_t>{0x02000000, 0x400001},
                              {0x01FFFFFC, 4},
                              {0x023FFFFD, 4},
                              {0x03000000, 0}}) {
        RecordingIo fresh_io;
        // A fresh bus and notice per case, so nothing from an earlier case can hide a write.
        Arm9Bus fresh(fresh_io);
        RecordingNotice fresh_notice;
        program.load = load;
        program.arm9.assign(size, 1);
        auto refused = place_program(program, fresh, fresh_notice);
        ASSERT_FALSE(refused.ok()) << std::hex << load;
        EXPECT_EQ(refused.error(), message);
        EXPECT_TRUE(fresh_notice.loads.empty());
        // A boot value area stays zero, showing a refused placement writes nothing at all.
        EXPECT_EQ(fresh.read32(0x027FF800), 0u);  // nothing written after the failure
    }
}

TEST_F(PlacementTest, BootValuesAndHeaderBytes) {
    program.header.resize(400);
    for (std::size_t i = 0; i < program.header.size(); ++i) {
        program.header[i] = static_cast<std::uint8_t>(i + 1);
    }
    auto placed = place(0x02000000, 0x100);
    ASSERT_TRUE(placed.ok()) << placed.error();
    for (std::uint32_t address : {0x027FF800u, 0x027FF804u, 0x027FFC00u, 0x027FFC04u}) {
        // The same boot value is written to four words in two blocks.
        EXPECT_EQ(bus.read32(address), 0x00001FC2u) << std::hex << address;
    }
    EXPECT_EQ(bus.read32(0x027FF850), 0x5835u);
    EXPECT_EQ(bus.read32(0x027FF880), 7u);
    EXPECT_EQ(bus.read32(0x027FF884), 6u);
    EXPECT_EQ(bus.read32(0x027FFC10), 0x5835u);
    EXPECT_EQ(bus.read32(0x027FFC40), 1u);
    EXPECT_EQ(bus.read8(0x027FFE00), 1u);
    EXPECT_EQ(bus.read8(0x027FFE00 + 367), 368u & 0xFF);
    // The header has 400 bytes, header[i] is i + 1, and only the first 368 are copied to
    // 0x027FFE00.
    EXPECT_EQ(bus.read8(0x027FFE00 + 368), 0u);  // at most 368 header bytes
}

TEST_F(PlacementTest, TheWorkingCopyIsPlacedWithoutTheCompressionMarker) {
    program.load = 0x02000000;
    program.arm9.assign(0x100, 0);
    write_le32(program.arm9.data() + 0x34, 0x02000080);  // compressed static end
    write_le32(program.arm9.data() + 0x3C, 0xDEC00621);  // the signature, swapped
    write_le32(program.arm9.data() + 0x40, 0x2106C0DE);
    auto placed = place_program(program, bus, notice);
    ASSERT_TRUE(placed.ok()) << placed.error();
    // The word at 0x34 is cleared in the placed copy while the signature bytes are left.
    EXPECT_EQ(bus.read32(0x02000034), 0u);
    EXPECT_EQ(bus.read32(0x0200003C), 0xDEC00621u);
    // The returned working copy carries the same cleared word as main memory.
    EXPECT_EQ(le32_at(*placed, 0x34), 0u);
    EXPECT_EQ(le32_at(program.arm9, 0x34), 0x02000080u);  // the program itself is unchanged

    // Without the signature the image is placed as it is.
    program.arm9.assign(0x100, 0x77);
    auto plain = place_program(program, bus, notice);
    ASSERT_TRUE(plain.ok());
    // An image without the signature comes back byte for byte as given.
    EXPECT_EQ(*plain, program.arm9);
    // code_regions finds a single region in this plain copy at its load address.
    EXPECT_EQ(code_regions(*plain, program.load).size(), 1u);
}

}  // namespace
}  // namespace orvane::nds
