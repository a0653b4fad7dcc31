/*
 * Tests SaveMemory on its own: 262144 bytes, erased to 0xFF, with addresses wrapping at the chip
 * size, page writes wrapping inside their page, programming that only clears bits, and
 * whole-sector erase. change_count counts the game's changes. It then tests service 11 from the
 * game's side through SecondProcessorFixture. A data-0 word followed by the shared block's address
 * opens the service, and later words are request numbers whose parameters come from the block. The
 * service answers 0x6B, the word for service 11 with the flag and data 1, and writes the result to
 * the block's first word. Requests it does not carry out get no answer and are counted by message.
 */
#include "nds/save_memory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "second_processor_fixture.h"

namespace orvane::nds {
namespace {

using Words = std::vector<u32>;

TEST(SaveMemoryTest, StartsErasedAndLoadsOnlyWholeSaves) {
    SaveMemory chip;
    EXPECT_EQ(chip.read_byte(0), 0xFFu);
    EXPECT_EQ(chip.change_count(), 0u);

    // Sizes one short, one over, and zero are all refused with the same message, and the chip
    // stays erased.
    for (std::size_t size : {std::size_t{262143}, std::size_t{262145}, std::size_t{0}}) {
        std::vector<u8> bytes(size, 0x11);
        auto loaded = chip.load(bytes);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), "a save for this game is exactly 262144 bytes");
        EXPECT_EQ(chip.read_byte(0), 0xFFu);
    }

    std::vector<u8> save(SaveMemory::size);
    // Multiplying by 7 makes neighbouring bytes differ, so a wrong address shows.
    for (std::size_t i = 0; i < save.size(); ++i) save[i] = static_cast<u8>(i * 7);
    ASSERT_TRUE(chip.load(save));
    EXPECT_EQ(chip.read_byte(0x3FFFF), save[0x3FFFF]);
    EXPECT_EQ(chip.read_byte(0x40005), save[5]);  // addresses wrap at the chip's size
    EXPECT_EQ(chip.change_count(), 0u);           // loading is not the game writing
}

TEST(SaveMemoryTest, PageWritesWrapInsideTheirPage) {
    SaveMemory chip;
    std::vector<u8> data(32);
    for (u8 i = 0; i < 32; ++i) data[i] = i;
    // Starting at 0x1F0, 16 bytes fit before 0x200 and the other 16 wrap to the page start 0x100.
    // change_count counts all 32 bytes.
    chip.write_page(0x1F0, data.data(), data.size());
    for (u32 i = 0; i < 16; ++i) {
        EXPECT_EQ(chip.read_byte(0x1F0 + i), i);
        EXPECT_EQ(chip.read_byte(0x100 + i), 16 + i);
    }
    EXPECT_EQ(chip.read_byte(0x200), 0xFFu);
    EXPECT_EQ(chip.read_byte(0x110), 0xFFu);
    EXPECT_EQ(chip.change_count(), 32u);
}

TEST(SaveMemoryTest, ProgrammingOnlyClearsBits) {
    SaveMemory chip;
    const u8 first = 0x3C, second = 0xF0;
    // Writing 0x3C and then programming 0xF0 leaves 0x3C & 0xF0 = 0x30, one change each.
    chip.write_page(0x40010, &first, 1);  // the address wraps to 0x10
    chip.program_page(0x10, &second, 1);
    EXPECT_EQ(chip.read_byte(0x10), 0x30u);
    EXPECT_EQ(chip.change_count(), 2u);
}

TEST(SaveMemoryTest, EraseSetsAWholeSectorToFF) {
    SaveMemory chip;
    std::vector<u8> zeros(SaveMemory::size, 0);
    ASSERT_TRUE(chip.load(zeros));
    // 0x2ABCD lies in the 64 KiB sector 0x20000-0x2FFFF. Only that sector turns to 0xFF, and the
    // erase counts as one change.
    chip.erase_sector(0x2ABCD);
    EXPECT_EQ(chip.read_byte(0x1FFFF), 0x00u);
    EXPECT_EQ(chip.read_byte(0x20000), 0xFFu);
    EXPECT_EQ(chip.read_byte(0x2FFFF), 0xFFu);
    EXPECT_EQ(chip.read_byte(0x30000), 0x00u);
    EXPECT_EQ(chip.change_count(), 1u);
}

// The game's side of service 11: a shared block in main memory and request words.
class SaveRequestTest : public ::testing::Test, protected testing::SecondProcessorFixture {
protected:
    static constexpr u32 block = 0x02100000;
    static constexpr u32 buffer = 0x02200000;
    static constexpr u32 answer = 0x6B;

    SaveRequestTest() {
        // Fills the block fields the service checks. Changing the words at +4, +24 or +40 makes it
        // another kind of save memory. +36 is the page size, the byte at +84 is the status value,
        // and +88 is a mask of accepted requests.
        set_word(block + 4, 0x1202);
        set_word(block + 24, 0x40000);
        set_word(block + 28, 0x10000);
        set_word(block + 36, 0x100);
        set_word(block + 40, 3);
        set_word(block + 88, 0xFFFF);
        set_byte(block + 84, 0xFF);
        // After the data-0 word and the block address, the service answers once, writes 0 to the
        // block's first word, and makes one 4-byte write there.
        send(11, true, 0);
        send(11, true, block);
        EXPECT_EQ(answers(), Words{answer});
        EXPECT_EQ(word(block), 0u);
        EXPECT_EQ(writes, (std::vector<std::pair<u32, u64>>{{block, 4}}));
        writes.clear();
    }

    // Sends a request and answers its result, or nothing when it was not answered.
    std::optional<u32> request(u32 number, u32 source = 0, u32 destination = 0, u32 length = 0) {
        // Source, destination and length sit at +12, +16 and +20. The 0xDEAD marker shows whether
        // an unanswered request left the result word untouched.
        set_word(block + 12, source);
        set_word(block + 16, destination);
        set_word(block + 20, length);
        set_word(block, 0xDEAD);
        send(11, true, number);
        Words words = answers();
        if (words.empty()) {
            EXPECT_EQ(word(block), 0xDEADu);
            return std::nullopt;
        }
        EXPECT_EQ(words, Words{answer});
        return word(block);
    }

    // Returns 0 for a message never recorded, so tests can compare counts before and after.
    u64 not_carried_out(const std::string& message) const {
        auto found = arm7.records().not_carried_out.find(message);
        return found == arm7.records().not_carried_out.end() ? 0 : found->second;
    }
    // Fills ascending bytes starting at first, wrapping at 256, so every position is checkable.
    void fill(u32 address, u32 length, u8 first) {
        for (u32 i = 0; i < length; ++i) set_byte(address + i, static_cast<u8>(first + i));
    }
};

TEST_F(SaveRequestTest, ChipIdentity) {
    // Request 3 answers 0 and leaves the chip identity at +8.
    EXPECT_EQ(request(3), 0u);
    EXPECT_EQ(word(block + 8), 0x1FC2u);
    // Words without the flag do nothing.
    send(11, false, 6);
    EXPECT_TRUE(answers().empty());
}

TEST_F(SaveRequestTest, RequestsTheChipDoesNotAcceptAreRefused) {
    // With bit 7 of the mask cleared, request 7 is answered with 3 without touching the chip or
    // counting a refusal. Requests 4, 5 and 10 get 3 even with the full mask.
    set_word(block + 88, 0xFFFF & ~(1u << 7));
    fill(buffer, 16, 0);
    EXPECT_EQ(request(7, buffer, 0, 16), 3u);
    EXPECT_EQ(arm7.records().not_carried_out.size(), 0u);
    EXPECT_EQ(chip.change_count(), 0u);
    for (u32 refused : {4u, 5u, 10u}) EXPECT_EQ(request(refused), 3u) << refused;
}

TEST_F(SaveRequestTest, WriteReadAndVerifyRoundTrip) {
    // 0x300 bytes from save address 0x1F80 cross three page boundaries.
    fill(buffer, 0x300, 1);
    // The range 0x1F80-0x227F crosses the pages at 0x2000, 0x2100 and 0x2200. The data lands in
    // place rather than wrapping, so the write was split at page boundaries.
    EXPECT_EQ(request(7, buffer, 0x1F80, 0x300), 0u);
    for (u32 i = 0; i < 0x300; ++i) ASSERT_EQ(chip.read_byte(0x1F80 + i), static_cast<u8>(1 + i));
    EXPECT_EQ(chip.change_count(), 0x300u);

    writes.clear();
    // Request 6 reads from the chip into main memory. The first recorded write covers the whole
    // 0x300-byte destination.
    EXPECT_EQ(request(6, 0x1F80, buffer + 0x1000, 0x300), 0u);
    for (u32 i = 0; i < 0x300; ++i) ASSERT_EQ(byte(buffer + 0x1000 + i), static_cast<u8>(1 + i));
    EXPECT_EQ(writes.front(), (std::pair<u32, u64>{buffer + 0x1000, 0x300}));

    // Request 9 compares: 0 while the bytes match, 1 once the last byte differs.
    EXPECT_EQ(request(9, buffer, 0x1F80, 0x300), 0u);
    set_byte(buffer + 0x2FF, 0x55);
    EXPECT_EQ(request(9, buffer, 0x1F80, 0x300), 1u);
}

TEST_F(SaveRequestTest, SmallerPageSizesCutTheWriteIntoPieces) {
    // With 16-byte pages the write fills the range instead of wrapping inside a 256-byte page.
    set_word(block + 36, 16);
    fill(buffer, 0x40, 0x80);
    // The range 0x1F8-0x237 crosses 0x200. With 16-byte pages it is written piece by piece, so
    // every byte lands where it belongs.
    EXPECT_EQ(request(7, buffer, 0x1F8, 0x40), 0u);
    for (u32 i = 0; i < 0x40; ++i) ASSERT_EQ(chip.read_byte(0x1F8 + i), static_cast<u8>(0x80 + i));

    // Programming clears bits only.
    fill(buffer, 1, 0x0F);
    // Request 8 programs: 0x80 & 0x0F leaves 0.
    EXPECT_EQ(request(8, buffer, 0x1F8, 1), 0u);
    EXPECT_EQ(chip.read_byte(0x1F8), 0x80u & 0x0F);
}

TEST_F(SaveRequestTest, EraseNeedsAlignedRanges) {
    fill(buffer, 0x100, 0);
    EXPECT_EQ(request(7, buffer, 0x10000, 0x100), 0u);
    const u64 before = chip.change_count();

    // Erase needs the start and the length to be multiples of 0x10000. Either one misaligned gives
    // 2 and leaves the chip alone.
    EXPECT_EQ(request(11, 0, 0x8000, 0x10000), 2u);
    EXPECT_EQ(request(11, 0, 0x10000, 0x8000), 2u);
    EXPECT_EQ(chip.change_count(), before);

    // 1025 sectors is 0x4010000 bytes, more than the chip holds, so the request is counted as not
    // carried out and gets no answer.
    EXPECT_EQ(request(11, 0, 0x10000, 0x10000 * 1025), std::nullopt);
    EXPECT_EQ(not_carried_out("service 11: request 11, for more sectors than any save memory has"),
              1u);

    // Two sectors, 0x10000-0x2FFFF, add 2 to the count. A length of 0 erases nothing but still
    // answers 0.
    EXPECT_EQ(request(11, 0, 0x10000, 0x20000), 0u);
    EXPECT_EQ(chip.change_count(), before + 2);
    EXPECT_EQ(chip.read_byte(0x10001), 0xFFu);
    EXPECT_EQ(request(11, 0, 0x10000, 0), 0u);
    EXPECT_EQ(chip.change_count(), before + 2);
}

TEST_F(SaveRequestTest, StatusRegister) {
    // Request 13 writes the status byte, 0, into main memory. A destination outside main memory is
    // refused.
    EXPECT_EQ(request(13, 0, buffer, 0), 0u);
    EXPECT_EQ(byte(buffer), 0u);
    EXPECT_EQ(request(13, 0, 0x03000000, 0), std::nullopt);
    EXPECT_EQ(not_carried_out("service 11: request 13, to memory that is not main memory"), 1u);

    // Request 2 reads the status value at +84. 0xFF answers 0 and changes nothing, and 0x0C is
    // refused until a 0 has been accepted.
    EXPECT_EQ(request(2), 0u);  // 0xFF: left alone
    set_byte(block + 84, 0x0C);
    EXPECT_EQ(request(2), std::nullopt);
    EXPECT_EQ(not_carried_out("service 11: request 2, which would change the chip's status "
                              "register: not implemented"),
              1u);
    set_byte(block + 84, 0);
    EXPECT_EQ(request(2), 0u);
    set_byte(block + 84, 0x0C);  // once written, later values are let be
    EXPECT_EQ(request(2), 0u);
}

TEST_F(SaveRequestTest, RequestsNeverReachBeyondMainMemory) {
    struct Case {
        u32 number;
        u32 source, destination, length;
        const char* message;
    };
    // 0x02FFFF00 + 0x101 and 0x027FFFFF + 0x00800002 each end past 0x02FFFFFF, and 0x01FFFFFF lies
    // below main memory. Requests 12, 14 and 15 are counted as not implemented. Requests 1 and 16
    // are counted as stopping the second processor's program.
    const Case cases[] = {
        {6, 0, 0x02FFFF00, 0x101, "service 11: request 6, to memory that is not main memory"},
        {6, 0, 0x03000000, 1, "service 11: request 6, to memory that is not main memory"},
        {6, 0, 0x01FFFFFF, 1, "service 11: request 6, to memory that is not main memory"},
        {7, 0x027FFFFF, 0, 0x00800002,
         "service 11: request 7, from memory that is not main memory"},
        {8, 0x04000000, 0, 4, "service 11: request 8, from memory that is not main memory"},
        {9, 0x06000000, 0, 4, "service 11: request 9, against memory that is not main memory"},
        {12, 0, 0, 0, "service 11: request 12, which is not implemented"},
        {14, 0, 0, 0, "service 11: request 14, which is not implemented"},
        {15, 0, 0, 0, "service 11: request 15, which is not implemented"},
        {1, 0, 0, 0, "service 11: request 1, on which the second processor's program stops"},
        {16, 0, 0, 0, "service 11: request 16, on which the second processor's program stops"},
    };
    for (const Case& c : cases) {
        const u64 before = not_carried_out(c.message);
        EXPECT_EQ(request(c.number, c.source, c.destination, c.length), std::nullopt) << c.message;
        EXPECT_EQ(not_carried_out(c.message), before + 1) << c.message;
    }
    // None of the refused requests wrote to memory or changed the chip.
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(chip.change_count(), 0u);

    // The last bytes of main memory can be read into.
    EXPECT_EQ(request(6, 0, 0x02FFFF00, 0x100), 0u);
    EXPECT_EQ(byte(0x02FFFFFF), 0xFFu);
}

TEST_F(SaveRequestTest, PageSizesThatAreNotPowersOfTwoAreRefused) {
    // Page sizes 0, 3 and 0x180 are each refused and counted, with no answer.
    for (u32 page : {0u, 3u, 0x180u}) {
        set_word(block + 36, page);
        EXPECT_EQ(request(7, buffer, 0, 4), std::nullopt);
    }
    EXPECT_EQ(not_carried_out("service 11: request 7, with a page size that is not a power of two"),
              3u);
}

TEST_F(SaveRequestTest, OtherKindsOfSaveMemoryAreRefused) {
    // Adding one to any of the three kind fields is refused; the field is restored before the next
    // one is tried.
    for (u32 field : {4u, 24u, 40u}) {
        const u32 old = word(block + field);
        set_word(block + field, old + 1);
        EXPECT_EQ(request(6, 0, buffer, 4), std::nullopt);
        set_word(block + field, old);
    }
    EXPECT_EQ(
        not_carried_out("service 11: request 6, for a kind of save memory other than this game's"),
        3u);
}

TEST_F(SaveRequestTest, ADataZeroWordMakesTheNextWordTheBlockAgain) {
    // Data 0 gets no answer and is counted under the message below, and the next word is taken as
    // the block's address.
    EXPECT_EQ(request(0), std::nullopt);
    EXPECT_EQ(
        not_carried_out("service 11: request 0, with a shared block that is not in main memory"),
        1u);
    const u32 moved = block + 0x100;
    // Copies the fields the service checks so the moved block passes the same tests as the
    // original.
    for (u32 field : {4u, 24u, 28u, 36u, 40u, 84u, 88u})
        set_word(moved + field, word(block + field));
    send(11, true, moved);
    EXPECT_EQ(answers(), Words{answer});
    EXPECT_EQ(word(moved), 0u);
    set_word(moved, 0xDEAD);
    // Request 3 now answers in the moved block, which shows the new address replaced the old one.
    send(11, true, 3);  // carried out in the moved block
    EXPECT_EQ(answers(), Words{answer});
    EXPECT_EQ(word(moved), 0u);
    EXPECT_EQ(word(moved + 8), 0x1FC2u);
}

TEST(SaveServiceTest, BlocksOutsideMainMemoryOrUnalignedAreRefused) {
    // One address outside main memory and one not 4-byte aligned. Each is tried in a fresh
    // fixture, gets no answer, is counted once, and writes nothing.
    for (u32 address : {0x03000000u, 0x02100002u}) {
        testing::SecondProcessorFixture game;
        game.send(11, true, 0);
        game.send(11, true, address);
        EXPECT_TRUE(game.answers().empty());
        EXPECT_EQ(game.arm7.records().not_carried_out.at(
                      "service 11: request 0, with a shared block that is not in main memory"),
                  1u);
        EXPECT_TRUE(game.writes.empty());
    }
    // A first word that is not data 0 meets the not-started marker, which is not in main memory.
    testing::SecondProcessorFixture game;
    // Without a data-0 word first, request 6 is counted as having no block in main memory.
    game.send(11, true, 6);
    EXPECT_EQ(game.arm7.records().not_carried_out.at(
                  "service 11: request 6, with a shared block that is not in main memory"),
              1u);
}

}  // namespace
}  // namespace orvane::nds
