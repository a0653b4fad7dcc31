/*
 * Tests the Ipc sync register and FIFOs as reached through Arm9Io addresses. The fixture attaches
 * Interrupts and Ipc to the same io, so the tests' register reads and writes reach both.
 * RecordingPeer stands for the other processor and captures what Ipc hands across. Words coming
 * the other way are injected with push_word. The last test checks how MessageWord packs a service
 * number, flag and data.
 */
#include "nds/ipc.h"

#include <gtest/gtest.h>

#include <vector>

#include "nds/arm9_io.h"
#include "nds/interrupts.h"

namespace orvane::nds {
namespace {

// Records each call Ipc makes toward the other side, in order, so tests can compare whole
// sequences.
struct RecordingPeer final : IpcPeer {
    void receive_sync(u32 value) override { syncs.push_back(value); }
    void receive_sync_request() override { ++sync_requests; }
    void receive_word(u32 word) override { words.push_back(word); }

    std::vector<u32> syncs;
    int sync_requests = 0;
    std::vector<u32> words;
};

constexpr u32 sync = Ipc::sync_address;
constexpr u32 control = Ipc::fifo_control_address;
constexpr u32 send = Ipc::fifo_send_address;
constexpr u32 receive = Ipc::fifo_receive_address;

// Bits of the FIFO control register as these tests read it. Bit 0 is not named here; the
// expectations show it as 1u throughout.
constexpr u32 receive_empty = 1u << 8;
constexpr u32 receive_full = 1u << 9;
constexpr u32 receive_interrupt = 1u << 10;
constexpr u32 error_bit = 1u << 14;
constexpr u32 fifo_enable = 1u << 15;

// The IPC as the game reaches it: through the I/O space.
class IpcTest : public ::testing::Test {
protected:
    IpcTest() {
        interrupts.attach(io);
        ipc.attach(io);
    }

    u32 read(u32 address, unsigned width = 4) { return io.read(address, width); }
    void write(u32 address, u32 value, unsigned width = 4) { io.write(address, width, value); }
    void enable_fifo() { write(control, fifo_enable, 2); }

    Arm9Io io;
    Interrupts interrupts;
    RecordingPeer peer;
    // ipc is declared after interrupts and peer because members are built in declaration order, so
    // both exist before ipc takes them.
    Ipc ipc{interrupts, peer};
};

TEST_F(IpcTest, SyncShowsInputOutputAndEnableAndTellsThePeer) {
    // Only the low 4 bits are kept: 0x17 shows as 0x7 in bits 0-3.
    ipc.set_sync_input(0x17);  // only 4 bits
    // 0x4A00 sets the output 0xA in bits 8-11 and the enable in bit 14. Bit 13 in 0x2000 is not
    // stored; it turns into one sync request to the peer.
    write(sync, 0x4A00 | 0x2000);
    EXPECT_EQ(read(sync), 0x7u | 0xA00 | 0x4000);
    EXPECT_EQ(peer.syncs, std::vector<u32>{0xA});
    EXPECT_EQ(peer.sync_requests, 1);

    // A byte write of the low byte leaves the output and enable alone and tells nobody.
    write(sync, 0x00, 1);
    EXPECT_EQ(read(sync), 0x7u | 0xA00 | 0x4000);
    EXPECT_EQ(peer.syncs.size(), 1u);

    // A byte write of the high byte sets the output and clears the enable.
    write(sync + 1, 0x03, 1);
    // The high byte 0x03 lands in bits 8-15, so the output becomes 3 and bit 14, which is part of
    // that byte, clears. The peer gets the new output but no new request.
    EXPECT_EQ(read(sync), 0x7u | 0x300);
    EXPECT_EQ(peer.syncs, (std::vector<u32>{0xA, 0x3}));
    EXPECT_EQ(peer.sync_requests, 1);
}

TEST_F(IpcTest, ControlReadsAnEmptySendQueueAndAnEmptyReceiveQueue) {
    EXPECT_EQ(read(control), 1u | receive_empty);
    enable_fifo();
    EXPECT_EQ(read(control), 1u | receive_empty | fifo_enable);
    // Clearing the send queue (bit 3) and other bits do nothing.
    write(control, fifo_enable | 0x0008 | 0x3000, 2);
    EXPECT_EQ(read(control), 1u | receive_empty | fifo_enable);
}

TEST_F(IpcTest, SendHandsTheMaskedWordToThePeerOnlyWhileEnabled) {
    // With the FIFO disabled the word is dropped rather than queued.
    write(send, 0x11111111);
    EXPECT_TRUE(peer.words.empty());
    enable_fifo();
    write(send, 0x12345678);
    write(send, 0xABCD, 2);
    EXPECT_EQ(peer.words, (std::vector<u32>{0x12345678, 0xABCD}));
}

TEST_F(IpcTest, SendEmptyInterruptRaisesWhenEnabledAndAfterEverySend) {
    enable_fifo();
    // Bit 2 enables the send-empty interrupt. Turning it on raises the interrupt at once because
    // the send side reads empty.
    write(control, fifo_enable | 0x4, 2);
    EXPECT_EQ(interrupts.requested(), irq::ipc_send_empty);
    // Writing the bit to IF acknowledges it, so the next check sees only new requests.
    write(interrupts.if_address, irq::ipc_send_empty);
    // Writing it as 1 again while it is on raises nothing.
    write(control, fifo_enable | 0x4, 2);
    EXPECT_EQ(interrupts.requested(), 0u);
    write(send, 1);
    EXPECT_EQ(interrupts.requested(), irq::ipc_send_empty);
}

TEST_F(IpcTest, EmptyReceiveGivesTheLastWordAgainAndSetsTheError) {
    enable_fifo();
    // push_word plays a word arriving from the other processor.
    ipc.push_word(0xCAFE);
    EXPECT_EQ(read(receive), 0xCAFEu);
    EXPECT_EQ(read(receive), 0xCAFEu);
    EXPECT_EQ(read(control) & error_bit, error_bit);
    write(control, fifo_enable | error_bit, 2);
    EXPECT_EQ(read(control) & error_bit, 0u);
}

TEST_F(IpcTest, DisabledFifoShowsTheFrontWordWithoutRemovingIt) {
    ipc.push_word(1);
    ipc.push_word(2);
    EXPECT_EQ(read(receive), 1u);
    EXPECT_EQ(read(receive), 1u);
    enable_fifo();
    EXPECT_EQ(read(receive), 1u);
    EXPECT_EQ(read(receive), 2u);
    EXPECT_EQ(read(control) & receive_empty, receive_empty);
}

TEST_F(IpcTest, AnswersBeyondSixteenWaitInOrderInTheOverflowQueue) {
    enable_fifo();
    for (u32 i = 0; i < 20; ++i) ipc.push_word(100 + i);
    // With 20 words pushed, 16 sit in the receive queue and 4 wait behind it. The control register
    // shows full and not empty, and words_waiting counts all 20.
    EXPECT_EQ(read(control) & (receive_full | receive_empty), receive_full);
    EXPECT_EQ(ipc.words_waiting(), 20u);
    EXPECT_FALSE(ipc.try_push_word(999));

    EXPECT_EQ(read(receive), 100u);
    // The seventeenth word moved up, so the queue is full again.
    EXPECT_EQ(read(control) & receive_full, receive_full);
    EXPECT_FALSE(ipc.try_push_word(999));
    // Words 101 to 119 come out in push order, so overflow words keep their place behind the
    // queue.
    for (u32 i = 1; i < 20; ++i) EXPECT_EQ(read(receive), 100 + i);
    EXPECT_EQ(read(control) & receive_empty, receive_empty);
    EXPECT_TRUE(ipc.try_push_word(7));
    EXPECT_EQ(read(receive), 7u);
}

// The interrupt is raised when the queue goes from empty to holding a word, or when the enable is
// switched on while words wait. A push onto a non-empty queue raises nothing.
TEST_F(IpcTest, ReceiveInterruptRaisesOnTheFirstWaitingWord) {
    enable_fifo();
    // Enabling it while the queue is empty raises nothing.
    write(control, fifo_enable | receive_interrupt, 2);
    EXPECT_EQ(interrupts.requested(), 0u);
    ipc.push_word(1);
    EXPECT_EQ(interrupts.requested(), irq::ipc_receive_not_empty);
    // Writing all ones to IF acknowledges every pending interrupt.
    write(interrupts.if_address, ~0u);
    ipc.push_word(2);  // the queue was not empty
    EXPECT_EQ(interrupts.requested(), 0u);

    // Enabling it while words are waiting raises it at once.
    write(control, fifo_enable, 2);
    write(control, fifo_enable | receive_interrupt, 2);
    EXPECT_EQ(interrupts.requested(), irq::ipc_receive_not_empty);
}

TEST_F(IpcTest, WordsMovingUpFromTheOverflowQueueRaiseNothing) {
    enable_fifo();
    // Of the 17 words pushed, 16 fill the queue and one overflows. After 16 reads only the
    // overflow word remains, and its move into the queue does not count as a new arrival.
    for (u32 i = 0; i < 17; ++i) ipc.push_word(i);
    write(control, fifo_enable | receive_interrupt, 2);
    write(interrupts.if_address, ~0u);
    for (u32 i = 0; i < 16; ++i) read(receive);
    EXPECT_EQ(interrupts.requested(), 0u);
    EXPECT_EQ(read(receive), 16u);
}

TEST(MessageWordTest, PacksServiceFlagAndData) {
    // The service sits in bits 0-4, the flag in bit 5 and the data from bit 6 up: 11 + 0x20 + (1
    // << 6) = 0x6B.
    EXPECT_EQ((MessageWord{11, true, 1}.word()), 0x6Bu);
    // 0xC0200006 splits into service 6 (low 5 bits), flag clear (bit 5 of 0x06) and data
    // 0xC0200006 >> 6 = 0x03008000.
    const MessageWord word = MessageWord::from(0xC0200006);
    EXPECT_EQ(word.service, 6u);
    EXPECT_FALSE(word.flag);
    EXPECT_EQ(word.data, 0x03008000u);
}

}  // namespace
}  // namespace orvane::nds
