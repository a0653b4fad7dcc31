#pragma once

#include <array>
#include <deque>

#include "base/bytes.h"

namespace orvane::nds {

class Arm9Io;
class Interrupts;

// A word between the game and the second processor: bits 0-4 the service, bit 5 a flag whose
// meaning depends on the service, bits 6-31 the data.
struct MessageWord {
    u32 service = 0;
    bool flag = false;
    u32 data = 0;

    static constexpr MessageWord from(u32 word) {
        return {word & 0x1F, (word >> 5 & 1) != 0, word >> 6};
    }
    constexpr u32 word() const { return data << 6 | (flag ? 1u : 0u) << 5 | (service & 0x1F); }
};

// The other end of the IPC: what the ARM9 writes to the sync and send registers goes here.
class IpcPeer {
public:
    virtual ~IpcPeer() = default;
    // The ARM9 wrote IPCSYNC bits 8-11.
    virtual void receive_sync(u32 value) = 0;
    // The ARM9 wrote IPCSYNC with bit 13 set.
    virtual void receive_sync_request() = 0;
    // The ARM9 wrote IPCFIFOSEND.
    virtual void receive_word(u32 word) = 0;
};

// The ARM9's side of the IPC hardware. The send direction has no queue: a word is handed to
// the peer at once, so the send queue always reads as empty. The receive direction overflows
// into an unbounded queue so that no answer of the peer is ever lost.
class Ipc {
public:
    static constexpr u32 sync_address = 0x04000180;
    static constexpr u32 fifo_control_address = 0x04000184;
    static constexpr u32 fifo_send_address = 0x04000188;
    static constexpr u32 fifo_receive_address = 0x04100000;
    static constexpr std::size_t receive_capacity = 16;

    Ipc(Interrupts& interrupts, IpcPeer& peer) : interrupts_(interrupts), peer_(peer) {}
    Ipc(const Ipc&) = delete;
    Ipc& operator=(const Ipc&) = delete;

    // Registers IPCSYNC, IPCFIFOCNT, IPCFIFOSEND and IPCFIFORECV.
    void attach(Arm9Io& io);

    // For the peer.
    void set_sync_input(u32 value) { sync_input_ = value & 0xF; }
    // Queues a word for the ARM9, behind the overflow queue when the receive queue is full.
    void push_word(u32 word);
    // Queues a word only when it can go straight into the receive queue.
    bool try_push_word(u32 word);

    // The registers, as the I/O space reaches them; a write takes the value and its byte mask.
    u32 read_sync() const;
    void write_sync(u32 value, u32 mask);
    u32 read_fifo_control() const;
    void write_fifo_control(u32 value, u32 mask);
    void write_fifo_send(u32 value, u32 mask);
    u32 read_fifo_receive();

    std::size_t words_waiting() const { return receive_count_ + overflow_.size(); }

private:
    void append_to_receive_queue(u32 word);
    bool receive_full() const { return receive_count_ == receive_capacity; }

    Interrupts& interrupts_;
    IpcPeer& peer_;
    u32 sync_input_ = 0;
    u32 sync_output_ = 0;
    bool sync_interrupt_enable_ = false;
    bool fifo_enable_ = false;
    bool error_ = false;
    bool send_empty_interrupt_enable_ = false;
    bool receive_not_empty_interrupt_enable_ = false;
    std::array<u32, receive_capacity> receive_{};  // a ring: receive_front_ is the oldest
    std::size_t receive_front_ = 0;
    std::size_t receive_count_ = 0;
    std::deque<u32> overflow_;
    u32 last_word_ = 0;
};

}  // namespace orvane::nds
