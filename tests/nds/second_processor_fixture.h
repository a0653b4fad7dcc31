#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "nds/interrupts.h"
#include "nds/ipc.h"
#include "nds/save_memory.h"
#include "nds/second_processor.h"

namespace orvane::nds::testing {

// A second processor on its own main memory, connected to an enabled IPC; the game's side is
// played by sending words and reading the answers from the receive queue.
struct SecondProcessorFixture {
    SecondProcessorFixture() {
        arm7.connect_ipc(ipc);
        arm7.on_memory_written = [this](u32 address, u64 size) {
            writes.emplace_back(address, size);
        };
        ipc.write_fifo_control(0x8000, 0xFFFF);
    }

    void send(u32 word) { ipc.write_fifo_send(word, 0xFFFFFFFF); }
    void send(u32 service, bool flag, u32 data) { send(MessageWord{service, flag, data}.word()); }

    // Every word waiting for the game, oldest first.
    std::vector<u32> answers() {
        std::vector<u32> words;
        while (!(ipc.read_fifo_control() & 0x100)) words.push_back(ipc.read_fifo_receive());
        return words;
    }

    u8 byte(u32 address) const { return main[address & 0x3FFFFF]; }
    u16 half(u32 address) const { return static_cast<u16>(byte(address) | byte(address + 1) << 8); }
    u32 word(u32 address) const {
        return half(address) | static_cast<u32>(half(address + 2)) << 16;
    }
    void set_byte(u32 address, u8 value) { main[address & 0x3FFFFF] = value; }
    void set_word(u32 address, u32 value) {
        for (u32 i = 0; i < 4; ++i) set_byte(address + i, static_cast<u8>(value >> 8 * i));
    }

    std::vector<u8> main = std::vector<u8>(SecondProcessor::main_memory_size);
    SaveMemory chip;
    SecondProcessor arm7{SecondProcessor::MainMemory(main.data(), main.size()), 0x1FC2, chip};
    Interrupts interrupts;
    Ipc ipc{interrupts, arm7};
    std::vector<std::pair<u32, u64>> writes;
};

}  // namespace orvane::nds::testing
