// ARM LDM and STM in all four addressing modes, with write-back and the S bit.
#include "runtime/arm/block_transfer.h"

#include "runtime/arm/handlers.h"

namespace orvane::runtime::arm {
namespace {

// Key: bits 4-0 = P, U, S, W, L (bits 24-20 of the instruction).
template <u32 Key>
void block_transfer(Cpu& cpu, u32 instruction) {
    constexpr bool pre = Key & 16, up = Key & 8, s_bit = Key & 4, write_back = Key & 2;
    u32 list = instruction & 0xFFFF;
    u32 n = (instruction >> 16) & 15;
    Block block = block_addresses(list, *cpu.r[n], pre, up);
    if constexpr (Key & 1) {
        load_multiple(cpu, list, n, block, write_back, s_bit);
    } else {
        store_multiple(cpu, list, n, block, write_back, s_bit);
    }
}

constexpr auto kHandlers = handler_table<32>([]<u32 K>() -> Handler { return &block_transfer<K>; });

}  // namespace

Handler select_block_transfer(u32 index) {
    return kHandlers[(index >> 4) & 31];
}

}  // namespace orvane::runtime::arm
