/*
 * Implements the ARM9's IPC registers over a 16-word receive ring backed by an unbounded overflow
 * deque. push_word fills the ring and spills further words into the deque, and each read that
 * removes a ring word moves one word back from the deque's front. Sync writes and sent words go
 * straight to the peer. Interrupts are raised through the shared Interrupts object.
 */
#include "nds/ipc.h"

#include "nds/arm9_io.h"
#include "nds/interrupts.h"

namespace orvane::nds {

namespace {

// written tests whether the byte mask covers a bit. written_as_one also requires the value to have
// a 1 there.
bool written(u32 mask, int bit) {
    return (mask >> bit & 1) != 0;
}
bool written_as_one(u32 value, u32 mask, int bit) {
    return ((value & mask) >> bit & 1) != 0;
}

}  // namespace

void Ipc::attach(Arm9Io& io) {
    io.add_register(
        sync_address, 4, [this] { return read_sync(); },
        [this](u32 value, u32 mask) { write_sync(value, mask); });
    io.add_register(
        fifo_control_address, 4, [this] { return read_fifo_control(); },
        [this](u32 value, u32 mask) { write_fifo_control(value, mask); });
    io.add_register(fifo_send_address, 4, nullptr,
                    [this](u32 value, u32 mask) { write_fifo_send(value, mask); });
    io.add_register(
        fifo_receive_address, 4, [this] { return read_fifo_receive(); }, nullptr);
}

u32 Ipc::read_sync() const {
    // Bits 0-3 hold the peer's sync input, bits 8-11 the ARM9's own output and bit 14 the sync
    // interrupt enable.
    return sync_input_ | sync_output_ << 8 | (sync_interrupt_enable_ ? 1u : 0u) << 14;
}

void Ipc::write_sync(u32 value, u32 mask) {
    if (written(mask, 14)) sync_interrupt_enable_ = written_as_one(value, mask, 14);
    // Any write touching bits 8-11 forwards the output to the peer at once, even when it is
    // unchanged.
    if (mask & 0x0F00) {
        sync_output_ = value >> 8 & 0xF;
        peer_.receive_sync(sync_output_);
    }
    // Bit 13 is not stored. Writing it as 1 only signals the peer.
    if (written_as_one(value, mask, 13)) peer_.receive_sync_request();
}

u32 Ipc::read_fifo_control() const {
    u32 value = 1;  // the send queue is always empty
    if (send_empty_interrupt_enable_) value |= 1u << 2;
    if (receive_count_ == 0) value |= 1u << 8;
    if (receive_full()) value |= 1u << 9;
    if (receive_not_empty_interrupt_enable_) value |= 1u << 10;
    if (error_) value |= 1u << 14;
    if (fifo_enable_) value |= 1u << 15;
    return value;
}

void Ipc::write_fifo_control(u32 value, u32 mask) {
    if (written(mask, 2)) {
        const bool enable = written_as_one(value, mask, 2);
        // Switching the send-empty enable from off to on raises the interrupt at once, since the
        // send side always reads empty.
        if (enable && !send_empty_interrupt_enable_) interrupts_.raise(irq::ipc_send_empty);
        send_empty_interrupt_enable_ = enable;
    }
    if (written(mask, 10)) {
        const bool enable = written_as_one(value, mask, 10);
        // The receive interrupt fires on enabling only when words already wait in the ring.
        if (enable && !receive_not_empty_interrupt_enable_ && receive_count_ != 0)
            interrupts_.raise(irq::ipc_receive_not_empty);
        receive_not_empty_interrupt_enable_ = enable;
    }
    // Bit 14 is write-1-to-clear for the error flag.
    if (written_as_one(value, mask, 14)) error_ = false;
    if (written(mask, 15)) fifo_enable_ = written_as_one(value, mask, 15);
}

void Ipc::write_fifo_send(u32 value, u32 mask) {
    // With the FIFO disabled, sent words are dropped.
    if (!fifo_enable_) return;
    peer_.receive_word(value & mask);
    if (send_empty_interrupt_enable_) interrupts_.raise(irq::ipc_send_empty);
}

u32 Ipc::read_fifo_receive() {
    // Reading an empty ring sets the error flag and repeats the last word read.
    if (receive_count_ == 0) {
        error_ = true;
        return last_word_;
    }
    last_word_ = receive_[receive_front_];
    // With the FIFO disabled, the front word is returned but stays queued, so it reads again next
    // time.
    if (fifo_enable_) {
        receive_front_ = (receive_front_ + 1) % receive_capacity;
        --receive_count_;
        // One overflow word fills the freed slot, which keeps overflow words in order behind the
        // ring.
        if (!overflow_.empty()) {
            append_to_receive_queue(overflow_.front());
            overflow_.pop_front();
        }
    }
    return last_word_;
}

void Ipc::append_to_receive_queue(u32 word) {
    receive_[(receive_front_ + receive_count_) % receive_capacity] = word;
    ++receive_count_;
}

void Ipc::push_word(u32 word) {
    if (receive_full()) {
        overflow_.push_back(word);
        return;
    }
    append_to_receive_queue(word);
    // Raised only on the step from empty to one word, not for every word pushed.
    if (receive_count_ == 1 && receive_not_empty_interrupt_enable_)
        interrupts_.raise(irq::ipc_receive_not_empty);
}

bool Ipc::try_push_word(u32 word) {
    // Refuses while the deque holds words, so a new word never overtakes those already waiting.
    if (receive_full() || !overflow_.empty()) return false;
    push_word(word);
    return true;
}

}  // namespace orvane::nds
