/*
 * Runs an ARM/Thumb core held in a heap-allocated Cpu, which create fills with callbacks, the
 * banking map and both dispatch tables. step records the pre-step PC, CPSR and Undefined r14/SPSR,
 * takes the instruction from a prefetch queue, sets r15 ahead as the pipeline shows it, dispatches
 * through the tables, then finish_step advances the PC or marks a refill. load and save convert
 * between the ExchangeRecord layout and the physical register file through the per-mode bank map.
 */
#include "runtime/arm/interpreter.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "runtime/arm/cpu.h"
#include "runtime/arm/decode.h"
#include "runtime/arm/handlers.h"

namespace orvane::runtime {
namespace {

using arm::Cpu;

// bank[mode][n] is the physical register behind register n in that mode; every one of the 32 mode
// values gets a row, identity by default. Example: a mode in slot 3 maps r13 and r14 to
// kPhysBankedR13 + 4 and + 5.
void build_banking_table(u8 (&bank)[32][16]) {
    for (u32 mode = 0; mode < 32; ++mode) {
        for (u32 n = 0; n < 16; ++n) bank[mode][n] = static_cast<u8>(n);
        if (mode == arm::kModeFiq) {
            for (u32 n = 8; n <= 12; ++n) bank[mode][n] = static_cast<u8>(arm::kPhysFiqR8 + n - 8);
        }
        int slot = arm::mode_slot(mode);
        if (slot != 0) {
            bank[mode][13] = static_cast<u8>(arm::kPhysBankedR13 + 2 * (slot - 1));
            bank[mode][14] = static_cast<u8>(arm::kPhysBankedR13 + 2 * (slot - 1) + 1);
        }
    }
}

// The physical register of r13 (r14 = + 1) of a mode slot.
int banked_r13(int slot) {
    return slot == 0 ? 13 : arm::kPhysBankedR13 + 2 * (slot - 1);
}

u32 aligned_pc(u32 pc, u32 cpsr) {
    // Example: 0x1003 becomes 0x1002 in Thumb state and 0x1000 in ARM state.
    return pc & ((cpsr & arm::kThumb) ? ~1u : ~3u);
}

void write_record(ExchangeRecord& record, const u32 (&reg)[arm::kPhysCount],
                  const u32 (&spsr)[arm::kModeSlots], const u8 (&bank)[32][16], u32 pc, u32 cpsr) {
    const u8* view = bank[cpsr & arm::kModeMask];
    for (u32 n = 0; n < 15; ++n) record[n] = reg[view[n]];
    record[exchange::kPc] = aligned_pc(pc, cpsr);
    record[exchange::kCpsr] = cpsr;
    int slot = arm::mode_slot(cpsr);
    record[exchange::kSpsr] = slot == 0 ? 0 : spsr[slot];
    for (int s = 0; s < arm::kModeSlots; ++s) {
        record[exchange::kR13 + s] = reg[banked_r13(s)];
        record[exchange::kR14 + s] = reg[banked_r13(s) + 1];
        record[exchange::kBankedSpsr + s] = s == 0 ? 0 : spsr[s];
    }
    // The non-FIQ r8-r12 always live in physical registers 8-12, whatever the current mode.
    for (u32 n = 0; n < 5; ++n) {
        record[exchange::kR8Usr + n] = reg[8 + n];
        record[exchange::kR8Fiq + n] = reg[arm::kPhysFiqR8 + n];
    }
}

// Takes the next instruction from the queue, refilling it first when marked: four words (ARM) or
// halfwords (Thumb) from the PC on.
template <u32 Width>
inline u32 fetch(Cpu& cpu, u32 pc) {
    if (cpu.refill) {
        for (u32 i = 0; i < 4; ++i) {
            cpu.queue[i] = Width == 2 ? cpu.read16(pc + 2 * i) : cpu.read32(pc + 4 * i);
        }
        cpu.refill = false;
    }
    // The queue shifts by one; finish_step then overwrites slot 2 with the word at next + 8 (or
    // halfword at next + 4), so the stale value left in slot 3 is never fetched.
    u32 instruction = cpu.queue[0];
    cpu.queue[0] = cpu.queue[1];
    cpu.queue[1] = cpu.queue[2];
    cpu.queue[2] = cpu.queue[3];
    return instruction;
}

// After the instruction: a changed PC or instruction set empties the queue; otherwise the next
// word ahead is read into the third slot.
inline void finish_step(Cpu& cpu, u32 next) {
    // Handlers that write the PC set pc_written; otherwise r15, which held the pipeline value
    // during the instruction, becomes the next address.
    if (!cpu.pc_written) cpu.reg[15] = next;
    bool same_state = !((cpu.cpsr ^ cpu.before_cpsr) & arm::kThumb);
    if (cpu.reg[15] == next && same_state) [[likely]] {
        // Example: ARM at 0x100 gives next 0x104, and the word at 0x10C joins the queue.
        cpu.queue[2] = (cpu.cpsr & arm::kThumb) ? cpu.read16(next + 4) : cpu.read32(next + 8);
    } else {
        cpu.refill = true;
        cpu.branched = true;
    }
}

}  // namespace

std::unique_ptr<Interpreter> Interpreter::create(const InterpreterCallbacks& callbacks) {
    // All eight function callbacks are required; context may be null.
    if (!callbacks.read32 || !callbacks.read16 || !callbacks.read8 || !callbacks.write32 ||
        !callbacks.write16 || !callbacks.write8 || !callbacks.coprocessor_read ||
        !callbacks.coprocessor_write) {
        return nullptr;
    }
    std::unique_ptr<Cpu> cpu(new (std::nothrow) Cpu);
    if (!cpu) return nullptr;
    cpu->io = callbacks;
    build_banking_table(cpu->bank);
    cpu->switch_bank(cpu->cpsr);
    arm::build_arm_table(cpu->arm_table);
    arm::build_thumb_table(cpu->thumb_table);
    // A failed allocation answers null, and cpu, still owned here, is freed.
    return std::unique_ptr<Interpreter>(new (std::nothrow) Interpreter(std::move(cpu)));
}

Interpreter::Interpreter(std::unique_ptr<arm::Cpu> cpu)
    : cpu_(std::move(cpu)), pc_(&cpu_->reg[15]), cpsr_(&cpu_->cpsr), branched_(&cpu_->branched) {}
Interpreter::~Interpreter() = default;

void Interpreter::load(const ExchangeRecord& record) {
    Cpu& cpu = *cpu_;
    u32 cpsr = record[exchange::kCpsr];
    cpu.cpsr = cpsr;
    // The bank is switched first so that cpu.r, used below, points at the loaded mode's view.
    cpu.switch_bank(cpsr);
    // The banked words first: the current mode's view (words 0-14 and 17) overrides them.
    for (int s = 0; s < arm::kModeSlots; ++s) {
        cpu.reg[banked_r13(s)] = record[exchange::kR13 + s];
        cpu.reg[banked_r13(s) + 1] = record[exchange::kR14 + s];
        cpu.spsr[s] = s == 0 ? 0 : record[exchange::kBankedSpsr + s];
    }
    for (u32 n = 0; n < 5; ++n) {
        cpu.reg[8 + n] = record[exchange::kR8Usr + n];
        cpu.reg[arm::kPhysFiqR8 + n] = record[exchange::kR8Fiq + n];
    }
    for (u32 n = 0; n < 15; ++n) *cpu.r[n] = record[n];
    if (cpu.has_spsr()) cpu.spsr[cpu.slot] = record[exchange::kSpsr];
    // The loaded PC is aligned, and the queue refills from it on the next step.
    cpu.reg[15] = aligned_pc(record[exchange::kPc], cpsr);
    cpu.refill = true;
    cpu.branched = false;
    // Setting the before_ fields makes save_before_step right after load report the loaded state.
    cpu.before_pc = cpu.reg[15];
    cpu.before_cpsr = cpsr;
    cpu.before_r14_und = cpu.r14_und();
    cpu.before_spsr_und = cpu.spsr[arm::mode_slot(arm::kModeUndefined)];
}

void Interpreter::save(ExchangeRecord& record) const {
    const Cpu& cpu = *cpu_;
    write_record(record, cpu.reg, cpu.spsr, cpu.bank, cpu.reg[15], cpu.cpsr);
}

void Interpreter::save_before_step(ExchangeRecord& record) const {
    const Cpu& cpu = *cpu_;
    u32 reg[arm::kPhysCount];
    u32 spsr[arm::kModeSlots];
    std::copy(std::begin(cpu.reg), std::end(cpu.reg), reg);
    std::copy(std::begin(cpu.spsr), std::end(cpu.spsr), spsr);
    int und = arm::mode_slot(arm::kModeUndefined);
    // Only Undefined r14 and SPSR are rolled back: those are what entering the Undefined exception
    // overwrites.
    reg[banked_r13(und) + 1] = cpu.before_r14_und;
    spsr[und] = cpu.before_spsr_und;
    write_record(record, reg, spsr, cpu.bank, cpu.before_pc, cpu.before_cpsr);
}

void Interpreter::step() {
    Cpu& cpu = *cpu_;
    u32 pc = cpu.reg[15];
    cpu.before_pc = pc;
    cpu.before_cpsr = cpu.cpsr;
    cpu.before_r14_und = cpu.r14_und();
    cpu.before_spsr_und = cpu.spsr[arm::mode_slot(arm::kModeUndefined)];
    cpu.branched = false;
    cpu.pc_written = false;

    if (cpu.cpsr & arm::kThumb) {
        u32 instruction = fetch<2>(cpu, pc);
        // During execution r15 reads as PC + 4 in Thumb and PC + 8 in ARM.
        cpu.reg[15] = pc + 4;
        cpu.thumb_table[arm::thumb_index(instruction)](cpu, instruction);
        finish_step(cpu, pc + 2);
        return;
    }

    u32 instruction = fetch<4>(cpu, pc);
    cpu.reg[15] = pc + 8;
    u32 condition = instruction >> 28;
    // AL skips the test; condition 0xF reaches unconditional only when condition_passed rejects
    // it, and any other failed condition just advances.
    if (condition == 0xE || arm::condition_passed(condition, cpu.cpsr)) [[likely]] {
        cpu.arm_table[arm::arm_index(instruction)](cpu, instruction);
    } else if (condition == 0xF) {
        arm::unconditional(cpu, instruction);
    }
    finish_step(cpu, pc + 4);
}

std::uint32_t Interpreter::reg(int n) const {
    // n is masked, so 16 reads r0.
    return *cpu_->r[n & 15];
}

}  // namespace orvane::runtime
