#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "nds/arm9_io.h"
#include "nds/interrupts.h"
#include "nds/ipc.h"
#include "nds/save_memory.h"
#include "nds/second_processor.h"

namespace {

using namespace orvane::nds;
using orvane::u32;
using orvane::u8;

// The game's end of the IPC: words written to the send register and answers read back, all
// through the I/O space as the game's stores and loads reach them.
struct Arm7Link {
    Arm7Link() {
        arm7.connect_ipc(ipc);
        arm7.on_memory_written = [this](u32, std::uint64_t) { ++announced; };
        interrupts.attach(io);
        ipc.attach(io);
        io.write(Ipc::fifo_control_address, 2, 0x8000);
    }
    void send(u32 word) { io.write(Ipc::fifo_send_address, 4, word); }
    u32 receive() { return io.read(Ipc::fifo_receive_address, 4); }

    std::vector<u8> main = std::vector<u8>(SecondProcessor::main_memory_size);
    SaveMemory chip;
    SecondProcessor arm7{SecondProcessor::MainMemory(main.data(), main.size()), 0x1FC2, chip};
    Interrupts interrupts;
    Arm9Io io;
    Ipc ipc{interrupts, arm7};
    std::uint64_t announced = 0;
};

// A touch-screen sample: one request word, two halfwords written, one answer read.
void BM_TouchSampleRoundTrip(benchmark::State& state) {
    Arm7Link link;
    link.arm7.set_touch(true, 100, 50);
    for (auto _ : state) {
        link.send(MessageWord{6, false, 3u << 24}.word());
        benchmark::DoNotOptimize(link.receive());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TouchSampleRoundTrip);

// A save memory write of one 256-byte page through service 11, with its answer.
void BM_SavePageWrite(benchmark::State& state) {
    Arm7Link link;
    constexpr u32 block = 0x02100000;
    auto set = [&](u32 address, u32 value) {
        for (u32 i = 0; i < 4; ++i)
            link.main[(address + i) & 0x3FFFFF] = static_cast<u8>(value >> 8 * i);
    };
    set(block + 4, 0x1202);
    set(block + 12, 0x02200000);
    set(block + 20, 0x100);
    set(block + 24, 0x40000);
    set(block + 36, 0x100);
    set(block + 40, 3);
    set(block + 88, 0xFFFF);
    link.send(MessageWord{11, true, 0}.word());
    link.send(MessageWord{11, true, block}.word());
    link.receive();
    u32 page = 0;
    for (auto _ : state) {
        set(block + 16, page);
        page = (page + 0x100) & 0x3FFFF;
        link.send(MessageWord{11, true, 7}.word());
        benchmark::DoNotOptimize(link.receive());
    }
    state.SetBytesProcessed(state.iterations() * 0x100);
}
BENCHMARK(BM_SavePageWrite);

}  // namespace
