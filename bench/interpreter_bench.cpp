// Guest instructions per second of the interpreter on compiled C workloads (integer loops,
// calls, table look-ups), built as ARM and as Thumb code from one source, over plain memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "runtime/arm/interpreter.h"

namespace {

using orvane::runtime::ExchangeRecord;
using orvane::runtime::Interpreter;
using orvane::runtime::InterpreterCallbacks;
using u32 = std::uint32_t;

// 4 MiB of RAM at 0x02000000; a word written to 0x04000000 ends the run.
struct Memory {
    // Offsets from kBase run from 0 to kSize - 1, that is 0x02000000 to 0x023FFFFF.
    static constexpr u32 kBase = 0x02000000;
    static constexpr u32 kSize = 0x400000;
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kSize);
    bool halted = false;

    template <typename T>
    static u32 read(void* context, u32 address) {
        auto& self = *static_cast<Memory*>(context);
        u32 offset = address - kBase;
        // Addresses below kBase wrap to a huge unsigned offset and fail this check too; the limit
        // admits only accesses that fit whole: a 4-byte read at 0x023FFFFC has offset 0x3FFFFC,
        // equal to kSize - 4, and passes, while 0x023FFFFD fails. Rejected reads return 0.
        if (offset > kSize - sizeof(T)) return 0;
        T value;
        std::memcpy(&value, &self.bytes[offset], sizeof(T));
        return value;
    }
    template <typename T>
    static void write(void* context, u32 address, u32 value) {
        auto& self = *static_cast<Memory*>(context);
        u32 offset = address - kBase;
        // Any write outside the RAM is dropped; only one aimed exactly at 0x04000000, of any
        // width, sets halted.
        if (offset > kSize - sizeof(T)) {
            if (address == 0x04000000) self.halted = true;
            return;
        }
        // The value is narrowed to T first, so a byte write stores only the low 8 bits.
        T narrow = static_cast<T>(value);
        std::memcpy(&self.bytes[offset], &narrow, sizeof(T));
    }
};

void BM_InterpretWorkload(benchmark::State& state, const char* image_name) {
    std::ifstream file(std::string(ORVANE_BINARY_DIR) + "/tests/arm/" + image_name + ".bin",
                       std::ios::binary);
    std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(file),
                                    std::istreambuf_iterator<char>()};
    // A missing or unreadable file gives an empty image, which skips the run.
    if (image.empty()) {
        state.SkipWithError("the workload image was not built");
        return;
    }
    Memory memory;
    InterpreterCallbacks callbacks;
    callbacks.context = &memory;
    callbacks.read32 = &Memory::read<std::uint32_t>;
    callbacks.read16 = &Memory::read<std::uint16_t>;
    callbacks.read8 = &Memory::read<std::uint8_t>;
    callbacks.write32 = &Memory::write<std::uint32_t>;
    callbacks.write16 = &Memory::write<std::uint16_t>;
    callbacks.write8 = &Memory::write<std::uint8_t>;
    // Coprocessor reads always yield 0 and writes do nothing.
    callbacks.coprocessor_read = [](void*, u32, u32, u32, u32, u32) -> u32 { return 0; };
    callbacks.coprocessor_write = [](void*, u32, u32, u32, u32, u32, u32) {};
    std::unique_ptr<Interpreter> cpu = Interpreter::create(callbacks);

    std::int64_t instructions = 0;
    for (auto _ : state) {
        // The image is copied back over the start of RAM every iteration, because the workload's
        // own writes would change the next run; bytes past the image are not reset.
        std::memcpy(memory.bytes.data(), image.data(), image.size());
        memory.halted = false;
        ExchangeRecord record{};
        record[0] = 20;  // iterations of the workload
        record[orvane::runtime::exchange::kPc] = Memory::kBase;
        // 0x1F puts the CPSR in ARM System mode with the Thumb bit clear, so the first instruction
        // at kBase runs in ARM state.
        record[orvane::runtime::exchange::kCpsr] = 0x1F;
        cpu->load(record);
        // Each step is counted as one instruction, and the run lasts until the workload's write to
        // 0x04000000.
        while (!memory.halted) {
            cpu->step();
            ++instructions;
        }
    }
    // instructions sums every iteration; kIsRate divides it by the elapsed time.
    state.counters["instructions/s"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_InterpretWorkload, arm, "workload_arm")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InterpretWorkload, thumb, "workload_thumb")->Unit(benchmark::kMillisecond);

}  // namespace
