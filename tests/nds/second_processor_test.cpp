/*
 * Tests SecondProcessor from the game's side, through the fixture that sends message words over an
 * enabled IPC, reads the answers from the receive queue and logs every main-memory write the
 * processor reports. The tests cover the sync handshake, the default rule for message words, the
 * reset, sound, touch-screen (service 6) and second-slot (service 13) services, the extended keys,
 * the user-settings block and channels_to_use. Most tests check both the bytes left in main memory
 * and the exact list of announced writes, so an extra or split write fails as surely as a wrong
 * value.
 */
#include "nds/second_processor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/crc16.h"
#include "second_processor_fixture.h"

namespace orvane::nds {
namespace {

using Words = std::vector<u32>;

class SecondProcessorTest : public ::testing::Test, protected testing::SecondProcessorFixture {
protected:
    // Messages never recorded count as 0, so a test can compare counts without first checking that
    // the message is there.
    u64 not_carried_out(const std::string& message) const {
        auto found = arm7.records().not_carried_out.find(message);
        return found == arm7.records().not_carried_out.end() ? 0 : found->second;
    }
    // One touch-screen request of the given halfwords, slot by slot.
    void touch_request(const std::vector<u16>& halfwords) {
        // Each word holds the slot index from bit 16 and the halfword below it; bit 25 marks the
        // first slot and bit 24 the last, so a one-halfword request sets both. For {0x0102, 100}
        // the words are 0x02000102 and 0x01010064.
        for (std::size_t slot = 0; slot < halfwords.size(); ++slot) {
            u32 data = static_cast<u32>(slot) << 16 | halfwords[slot];
            if (slot == 0) data |= 1u << 25;
            if (slot + 1 == halfwords.size()) data |= 1u << 24;
            send(6, false, data);
        }
    }
};

// The processor shows one value below what the game writes (6 gives 5, 1 gives 0), and only the
// game's following 0 ends the handshake.
TEST_F(SecondProcessorTest, BootHandshakeCountsDownAndPublishesTheServices) {
    // Only the low four bits are the processor's side of the sync value.
    EXPECT_EQ(ipc.read_sync() & 0xF, 7u);
    ipc.write_sync(6 << 8, 0xFFFF);
    EXPECT_EQ(ipc.read_sync() & 0xF, 5u);
    ipc.write_sync(1 << 8, 0xFFFF);
    EXPECT_EQ(ipc.read_sync() & 0xF, 0u);
    EXPECT_FALSE(arm7.handshake_done());

    ipc.write_sync(0, 0xFFFF);
    EXPECT_TRUE(arm7.handshake_done());
    EXPECT_EQ(word(0x027FFF8C), 0x00037FF0u);
    // Finishing the handshake announces exactly one 4-byte write, the published word.
    EXPECT_EQ(writes, (std::vector<std::pair<u32, u64>>{{0x027FFF8C, 4}}));

    // Later values are ignored.
    ipc.write_sync(6 << 8, 0xFFFF);
    // After the handshake the sync value stays 0 and nothing more is written.
    EXPECT_EQ(ipc.read_sync() & 0xF, 0u);
    EXPECT_EQ(writes.size(), 1u);
}

// Without connect_ipc a sync value of 0 finishes nothing. memory[0x3FFF8C] is main address
// 0x027FFF8C after the 0x3FFFFF mask.
TEST_F(SecondProcessorTest, HandshakeWaitsForAnIpc) {
    std::vector<u8> memory(SecondProcessor::main_memory_size);
    SecondProcessor alone(SecondProcessor::MainMemory(memory.data(), memory.size()), 0x1FC2, chip);
    alone.receive_sync(0);
    EXPECT_FALSE(alone.handshake_done());
    EXPECT_EQ(memory[0x3FFF8C], 0u);
}

// Words already flagged are dropped; services 5, 7 and 12 are counted as silently accepted;
// service 0 is neither answered nor counted as accepted; services 2 and 31 are echoed with the
// flag set.
TEST_F(SecondProcessorTest, DefaultRuleEchoesUnknownServicesAndSilentlyAcceptsServedOnes) {
    send(2, false, 0x1234);
    send(2, true, 0x1234);  // already flagged: dropped
    send(5, false, 9);
    send(7, false, 3);        // no sound program connected
    send(12, false, 0x2000);  // not a reset
    send(0, false, 1);
    send(31, false, 0);
    EXPECT_EQ(answers(),
              (Words{MessageWord{2, true, 0x1234}.word(), MessageWord{31, true, 0}.word()}));

    const ServiceRecords& records = arm7.records();
    // The dropped flagged word is still counted for its service.
    EXPECT_EQ(records.words_by_service[2], 2u);
    EXPECT_EQ(records.silently_accepted[5], 1u);
    EXPECT_EQ(records.silently_accepted[7], 1u);
    EXPECT_EQ(records.silently_accepted[12], 1u);
    EXPECT_EQ(records.silently_accepted[0], 0u);
    // Only the two echoes count as words sent.
    EXPECT_EQ(records.words_sent, 2u);
    // All seven words are kept in arrival order, dropped ones included.
    EXPECT_EQ(records.first_words.size(), 7u);
    EXPECT_EQ(records.first_words[0], (MessageWord{2, false, 0x1234}.word()));
    EXPECT_FALSE(arm7.reset_requested());
}

// Only the first 64 words are kept, the last being data 63, while the per-service count keeps
// going to 70.
TEST_F(SecondProcessorTest, KeepsOnlyTheFirst64Words) {
    for (u32 i = 0; i < 70; ++i) send(0, false, i);
    ASSERT_EQ(arm7.records().first_words.size(), 64u);
    EXPECT_EQ(arm7.records().first_words.back(), (MessageWord{0, false, 63}.word()));
    EXPECT_EQ(arm7.records().words_by_service[0], 70u);
}

// Unlike data 0x2000 above, this value requests a reset, and no answer is sent.
TEST_F(SecondProcessorTest, ResetRequestOfService12) {
    send(12, false, 0x8000 | 0x1000 | 0x42);
    EXPECT_TRUE(arm7.reset_requested());
    EXPECT_TRUE(answers().empty());
}

// A sync write with bit 13 set is counted as a sync request.
TEST_F(SecondProcessorTest, SyncRequestsAreCounted) {
    ipc.write_sync(1 << 13, 0xFFFF);
    EXPECT_EQ(arm7.records().sync_requests, 1u);
}

// Once a callback is connected, service 7 data goes to it whether or not the flag is set, and is
// no longer counted as silently accepted.
TEST_F(SecondProcessorTest, SoundWordsGoToTheSoundProgramOnceConnected) {
    Words received;
    arm7.connect_sound_words([&](u32 data) { received.push_back(data); });
    send(7, false, 0x123);
    send(7, true, 0x456);
    EXPECT_EQ(received, (Words{0x123, 0x456}));
    EXPECT_EQ(arm7.records().silently_accepted[7], 0u);

    EXPECT_TRUE(arm7.send_sound_word(5));
    // An outgoing word is the data times 64 plus the service, with the flag clear: 5 * 64 + 7 =
    // 327.
    EXPECT_EQ(answers(), Words{5 * 64 + 7});
    // With sixteen more words waiting for the game the queue is full, so the sound word is refused
    // and not counted as sent.
    for (int i = 0; i < 16; ++i) ipc.push_word(0);
    EXPECT_FALSE(arm7.send_sound_word(6));
    EXPECT_EQ(arm7.records().words_sent, 1u);
}

// Command 0 with the stylus up writes two halfwords and answers 0xC0200006, which is data
// 0x03008000 (command 0, result 0) times 64 plus service 6.
TEST_F(SecondProcessorTest, TouchSampleWithTheStylusUp) {
    touch_request({0x0000});
    EXPECT_EQ(half(0x027FFFAA), 0x0000u);
    EXPECT_EQ(half(0x027FFFAC), 0x0600u);
    EXPECT_EQ(answers(), Words{0xC0200006});
    EXPECT_EQ(writes, (std::vector<std::pair<u32, u64>>{{0x027FFFAA, 2}, {0x027FFFAC, 2}}));
}

// Coordinates past the screen are held at 255 and 191: 255 * 16 = 0x0FF0 fills the low halfword,
// and 191 * 16 = 0xBF0 sits from bit 12 with bit 24 set, giving 0x01BF above.
TEST_F(SecondProcessorTest, TouchSampleHoldsTheStylusAtTheScreensEdge) {
    arm7.set_touch(true, 300, 500);
    touch_request({0x0000});
    EXPECT_EQ(half(0x027FFFAA), 0x0FF0u);
    EXPECT_EQ(half(0x027FFFAC), 0x01BFu);

    arm7.set_touch(true, 17, 3);
    touch_request({0x0000});
    const u32 raw = half(0x027FFFAA) | static_cast<u32>(half(0x027FFFAC)) << 16;
    // For 17, 3: 272 & 0xFF8 = 0x110 and 48 sits from bit 12, giving 0x01030110.
    EXPECT_EQ(raw, ((17u * 16) & 0xFF8) | ((3u * 16) & 0xFF8) << 12 | 1u << 24);
}

TEST_F(SecondProcessorTest, TouchRequestsAreAssembledFromTheirSlots) {
    // A first word restarts the request: the slot 1 of the abandoned one (a line past the
    // frame) is forgotten, so the new request asks for sampling on line 0.
    send(6, false, 1u << 25 | 0u << 16 | 0x0102);
    // Slot 1 without bit 24 leaves the request open.
    send(6, false, 1u << 16 | 300);
    touch_request({0x0102});
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(not_carried_out("service 6: sampling at regular intervals, which is not implemented"),
              1u);

    // Argument 2 with a valid line in slot 1: not done either.
    touch_request({0x0102, 100});
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(not_carried_out("service 6: sampling at regular intervals, which is not implemented"),
              2u);
    // Service 6 words with the flag set are ignored.
    send(6, true, 3u << 24);
    EXPECT_TRUE(answers().empty());
}

// The answer data is 0x03008000 with the command's low seven bits from bit 8 and the result in the
// low bits, then times 64 plus the answering service. For 0x4200: 0x0300C201 * 64 + 9 =
// 0xC0308049. Commands 0x20, 0x42 and 0x63 answer on services 4, 9 and 8; command 0x80 keeps no
// command bits.
TEST_F(SecondProcessorTest, TouchCommandResultsAndAnswerServices) {
    struct Case {
        u16 slot0;
        u16 slot1;
        u32 service;
        u32 result;
    };
    const Case cases[] = {
        {0x0102, 300, 6, 2},  // sampling with a line past the frame
        {0x0105, 100, 6, 2},  // sampling with an argument out of range
        {0x0200, 0, 6, 3},   {0x0301, 0, 6, 0}, {0x0300, 0, 6, 2}, {0x0400, 0, 6, 1},
        {0x2000, 0, 4, 1},   {0x4200, 0, 9, 1}, {0x6300, 0, 8, 1}, {0x8000, 0, 6, 1},
    };
    for (const Case& c : cases) {
        touch_request({c.slot0, c.slot1});
        // The command is the high byte of slot 0.
        const u32 command = c.slot0 >> 8;
        EXPECT_EQ(answers(),
                  Words{(0x03000000u | 0x8000 | (command & 0x7F) << 8 | c.result) * 64 + c.service})
            << "command " << command;
    }
}

// The first word 1 clears bit 0 of the byte at 0x027FFC35 in one 1-byte write and is answered with
// 0x4D (data 1 on service 13); later words of either value go unanswered and are recorded once
// each.
TEST_F(SecondProcessorTest, SecondSlotAnswersItsFirstLookOnce) {
    set_byte(0x027FFC35, 0xFF);
    send(13, false, 1);
    EXPECT_EQ(byte(0x027FFC35), 0xFEu);
    EXPECT_EQ(answers(), Words{0x4D});
    EXPECT_EQ(writes, (std::vector<std::pair<u32, u64>>{{0x027FFC35, 1}}));

    send(13, false, 1);
    send(13, false, 2);
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(not_carried_out("service 13: a word on which the second processor's program stops"),
              1u);
    EXPECT_EQ(not_carried_out("service 13: \"the cartridge in the second slot was pulled out\", on "
                              "which the second processor's program shuts down"),
              1u);
}

// An unexpected first word is recorded but unanswered, and does not count as the first answer, so
// a later 1 is still answered.
TEST_F(SecondProcessorTest, SecondSlotFirstWordOtherThanLook) {
    send(13, false, 2);
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(not_carried_out("service 13: a first word other than \"look at the second slot\", on "
                              "which the second processor's program stops"),
              1u);
    send(13, false, 1);  // still before the first answer
    EXPECT_EQ(answers(), Words{0x4D});
}

// Key bit 0 lands in bit 10 and bit 1 in bit 11, bit 7 in bit 15, and bit 6 is not copied: 0x7E
// gives 0x2800.
TEST_F(SecondProcessorTest, ExtendedKeys) {
    struct Case {
        u8 keys;
        u16 half;
    };
    const Case cases[] = {
        {0x7F, 0x2C00},  // nothing pressed
        {0x7E, 0x2800},  // X pressed
        {0x7D, 0x2400},  // Y pressed
        {0x3F, 0x2C00},  // pen down is not copied
        {0xFF, 0xAC00},  // lid closed
    };
    for (const Case& c : cases) {
        arm7.write_extended_keys(c.keys);
        EXPECT_EQ(half(0x027FFFA8), c.half) << int(c.keys);
    }
    // Each update is one 2-byte write.
    EXPECT_EQ(writes.back(), (std::pair<u32, u64>{0x027FFFA8, 2}));
}

// Unset fields keep their defaults, such as the six-character nickname "Player". The lengths of
// the nickname (+0x1A) and the message (+0x50) are stored in characters, and the halfword at +0x72
// is the CRC-16 of the first 0x70 bytes, main offset 0x3FFC80 being 0x027FFC80 masked. The pairs
// at +0x5E and +0x62 equal 255 * 16, 191 * 16, 255 and 191.
TEST_F(SecondProcessorTest, UserSettingsAreWrittenWithTheirCrcMacAndChannels) {
    UserSettings settings;
    settings.language = 3;
    settings.message = u"Hi";
    ASSERT_TRUE(arm7.write_user_settings(settings));

    const u32 block = 0x027FFC80;
    EXPECT_EQ(half(block), 5u);
    EXPECT_EQ(byte(block + 3), 1u);
    EXPECT_EQ(byte(block + 4), 1u);
    const char16_t* nickname = u"Player";
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(half(block + 6 + 2 * i), nickname[i]);
    EXPECT_EQ(half(block + 6 + 12), 0u);
    EXPECT_EQ(half(block + 0x1A), 6u);
    EXPECT_EQ(half(block + 0x1C), u'H');
    EXPECT_EQ(half(block + 0x50), 2u);
    EXPECT_EQ(half(block + 0x5E), 0x0FF0u);
    EXPECT_EQ(half(block + 0x60), 0x0BF0u);
    EXPECT_EQ(byte(block + 0x62), 255u);
    EXPECT_EQ(byte(block + 0x63), 191u);
    EXPECT_EQ(byte(block + 0x64), 3u);
    EXPECT_EQ(half(block + 0x70), 0u);
    EXPECT_EQ(half(block + 0x72), crc16(std::span<const u8>(main.data() + 0x3FFC80, 0x70)));

    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(byte(0x027FFCF4 + i), settings.mac_address[i]);
    EXPECT_EQ(half(0x027FFCFA), 0x1041u);

    // The block and the MAC address are announced a byte at a time, then the channels.
    ASSERT_EQ(writes.size(), 116u + 6u + 1u);
    EXPECT_EQ(writes[0], (std::pair<u32, u64>{block, 1}));
    EXPECT_EQ(writes[115], (std::pair<u32, u64>{block + 115, 1}));
    EXPECT_EQ(writes[121], (std::pair<u32, u64>{0x027FFCF9, 1}));
    EXPECT_EQ(writes[122], (std::pair<u32, u64>{0x027FFCFA, 2}));
}

// Only the first failing check is reported, in the order language, colour, month, day, nickname,
// message; the first two cases break two fields to prove that order.
TEST_F(SecondProcessorTest, UserSettingsTheFirmwareCannotHoldAreRefusedInOrder) {
    struct Case {
        void (*change)(UserSettings&);
        const char* message;
    };
    const Case cases[] = {
        {[](UserSettings& s) {
             s.language = 6;
             s.favourite_colour = 16;
         },
         "the console language is not one the firmware knows"},
        {[](UserSettings& s) {
             s.favourite_colour = 16;
             s.birthday_month = 0;
         },
         "the favourite colour must be between 0 and 15"},
        {[](UserSettings& s) { s.birthday_month = 13; },
         "the birthday month must be between 1 and 12"},
        {[](UserSettings& s) { s.birthday_month = 0; },
         "the birthday month must be between 1 and 12"},
        {[](UserSettings& s) { s.birthday_day = 32; }, "the birthday day must be between 1 and 31"},
        {[](UserSettings& s) { s.birthday_day = 0; }, "the birthday day must be between 1 and 31"},
        {[](UserSettings& s) { s.nickname = u"ABCDEFGHIJK"; },
         "the nickname is longer than 10 characters"},
        {[](UserSettings& s) { s.message = std::u16string(27, u'x'); },
         "the message is longer than 26 characters"},
    };
    for (const Case& c : cases) {
        UserSettings settings;
        c.change(settings);
        auto written = arm7.write_user_settings(settings);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), c.message);
    }
    // A refused block announces no write at all.
    EXPECT_TRUE(writes.empty());

    // The largest values accepted: language 5, colour 15, month 12, day 31, 10 and 26 characters.
    UserSettings longest;
    longest.nickname = std::u16string(10, u'n');
    longest.message = std::u16string(26, u'm');
    longest.favourite_colour = 15;
    longest.birthday_month = 12;
    longest.birthday_day = 31;
    longest.language = 5;
    EXPECT_TRUE(arm7.write_user_settings(longest));
    EXPECT_EQ(half(0x027FFC80 + 0x1A), 10u);
    EXPECT_EQ(half(0x027FFC80 + 0x50), 26u);
}

// Bit n of the mask allows channel n; bit i of the result picks channel i + 1. Example: 0x3FFE
// allows 1 to 13 and gives 0x1041, channels 1, 7 and 13.
TEST(ChannelsToUse, PicksTheEndsAndAMiddleChannel) {
    EXPECT_EQ(channels_to_use(0x3FFE), 0x1041u);
    EXPECT_EQ(channels_to_use(0x0000), 0u);
    EXPECT_EQ(channels_to_use(0x0001), 0u);       // channel 0 does not exist
    EXPECT_EQ(channels_to_use(0x003E), 0x0001u);  // channels 1-5: too close, the lowest alone
    EXPECT_EQ(channels_to_use(0x0042), 0x0021u);  // channels 1 and 6: both ends, no middle
    EXPECT_EQ(channels_to_use(0x2802), 0x1001u);  // 1, 11, 13: the middle found is too close to 13
    EXPECT_EQ(channels_to_use(0x2082), 0x1041u);  // 1, 7, 13

    // Whatever the mask, only allowed channels are picked.
    for (u32 mask = 0; mask < 0x10000; ++mask) {
        const u16 chosen = channels_to_use(static_cast<u16>(mask));
        EXPECT_EQ(chosen & ~((mask >> 1) & 0x1FFF), 0u) << mask;
    }
}

}  // namespace
}  // namespace orvane::nds
