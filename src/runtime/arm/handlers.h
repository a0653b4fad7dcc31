#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "runtime/arm/cpu.h"

// The handler families of the two instruction sets. Each family answers, for a dispatch-table
// index, the plain function that executes the instructions of that entry: the decode bits inside
// the index (operation, S bit, addressing mode, shift type) are fixed in the function it picks.
namespace orvane::runtime::arm {

// A table of N specialisations, pick.template operator()<K>() for K = 0..N-1.
template <std::size_t N, typename Pick>
constexpr std::array<Handler, N> handler_table(Pick pick) {
    return [&]<std::size_t... K>(std::index_sequence<K...>) {
        return std::array<Handler, N>{pick.template operator()<static_cast<u32>(K)>()...};
    }
    (std::make_index_sequence<N>{});
}

// ARM state. The index is bits 27-20 of the instruction in index bits 11-4 and bits 7-4 in 3-0.
Handler select_data_processing(u32 index);
Handler select_multiply(u32 index);
Handler select_multiply_long(u32 index);
Handler select_swap(u32 index);
Handler select_branch_exchange(u32 index);
Handler select_branch_link_exchange(u32 index);
Handler select_double_transfer(u32 index);
Handler select_halfword_transfer(u32 index);
Handler select_single_transfer(u32 index);
Handler select_block_transfer(u32 index);
Handler select_branch(u32 index);
Handler select_coprocessor_no_effect(u32 index);
Handler select_coprocessor_register(u32 index);
Handler select_software_interrupt(u32 index);
Handler select_status_read(u32 index);
Handler select_status_write(u32 index);
Handler select_saturating(u32 index);
Handler select_signed_multiply(u32 index);
Handler select_count_leading_zeros(u32 index);
Handler select_undefined(u32 index);

// The ARM instructions whose condition field is 1111.
void unconditional(Cpu& cpu, u32 instruction);

// Thumb state. The index is bits 15-8 of the instruction.
Handler select_thumb_shift(u32 index);
Handler select_thumb_add_subtract(u32 index);
Handler select_thumb_immediate(u32 index);
Handler select_thumb_alu(u32 index);
Handler select_thumb_high_register(u32 index);
Handler select_thumb_pc_relative_load(u32 index);
Handler select_thumb_register_offset(u32 index);
Handler select_thumb_signed_register_offset(u32 index);
Handler select_thumb_immediate_offset(u32 index);
Handler select_thumb_halfword_immediate(u32 index);
Handler select_thumb_sp_relative(u32 index);
Handler select_thumb_address(u32 index);
Handler select_thumb_adjust_sp(u32 index);
Handler select_thumb_push_pop(u32 index);
Handler select_thumb_block_transfer(u32 index);
Handler select_thumb_conditional_branch(u32 index);
Handler select_thumb_software_interrupt(u32 index);
Handler select_thumb_branch(u32 index);
Handler select_thumb_long_branch(u32 index);
Handler select_thumb_undefined(u32 index);

}  // namespace orvane::runtime::arm
