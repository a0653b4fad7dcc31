/*
 * Wraps an Interpreter around two byte vectors of guest memory and routes every callback back to
 * this object through the context pointer. Tests place code with the put helpers, set state with
 * start and set_reg, then either step cpu directly or call run until a word is written to the halt
 * port. Register access goes through the exchange record: reg saves the whole record, and set_reg
 * saves it, edits one word and loads it back, which also refills the instruction queue from the
 * loaded PC, as load always does. Coprocessor transfers are logged in coprocessor_calls, and reads
 * answer coprocessor_answer. Memory accesses are logged in accesses only while log_accesses is
 * set.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/arm/interpreter.h"

namespace orvane::testing {

// An interpreter over plain memory: 64 KiB at 0 (the exception vectors) and 4 MiB at 0x02000000.
// A word written to the halt port stops `run`. Other addresses read 0 and drop writes.
class ArmTestMachine {
public:
    using u32 = std::uint32_t;
    // Low memory spans 0 to 0xFFFF, so it holds the exception vectors. RAM spans 0x02000000 to
    // 0x023FFFFF, and the halt port lies outside both regions.
    static constexpr u32 kLowSize = 0x10000;
    static constexpr u32 kRamBase = 0x02000000;
    static constexpr u32 kRamSize = 0x400000;
    static constexpr u32 kHaltPort = 0x04000000;

    // Fields follow the callbacks' argument order. Reads record a value of 0 and write false, and
    // the defaulted == lets tests compare whole vectors of calls.
    struct CoprocessorCall {
        u32 coprocessor, opcode1, crn, crm, opcode2, value;
        bool write;
        bool operator==(const CoprocessorCall&) const = default;
    };

    // The callbacks capture this pointer as their context, so the machine must stay at its address
    // for as long as cpu is used.
    ArmTestMachine() : low_(kLowSize), ram_(kRamSize) {
        runtime::InterpreterCallbacks callbacks;
        callbacks.context = this;
        callbacks.read32 = [](void* c, u32 a) { return self(c).read(a, 4); };
        callbacks.read16 = [](void* c, u32 a) { return self(c).read(a, 2); };
        callbacks.read8 = [](void* c, u32 a) { return self(c).read(a, 1); };
        callbacks.write32 = [](void* c, u32 a, u32 v) { self(c).write(a, 4, v); };
        callbacks.write16 = [](void* c, u32 a, u32 v) { self(c).write(a, 2, v); };
        callbacks.write8 = [](void* c, u32 a, u32 v) { self(c).write(a, 1, v); };
        callbacks.coprocessor_read = [](void* c, u32 cp, u32 op1, u32 crn, u32 crm, u32 op2) {
            self(c).coprocessor_calls.push_back({cp, op1, crn, crm, op2, 0, false});
            return self(c).coprocessor_answer;
        };
        callbacks.coprocessor_write = [](void* c, u32 cp, u32 op1, u32 crn, u32 crm, u32 op2,
                                         u32 value) {
            self(c).coprocessor_calls.push_back({cp, op1, crn, crm, op2, value, true});
        };
        // The interpreter is created only after every callback is filled in. Interpreter::create
        // refuses an incomplete set.
        cpu = runtime::Interpreter::create(callbacks);
    }

    // Memory access as the interpreter sees it; every access is logged while `log_accesses`.
    u32 read(u32 address, unsigned width) {
        // Out-of-range accesses are logged too, before the address is checked.
        if (log_accesses) accesses.push_back({address, width, false});
        u32 value = 0;
        // Unmapped addresses, and ranges that run past the end of a region, read as 0.
        if (auto* p = at(address, width)) std::memcpy(&value, p, width);
        return value;
    }
    void write(u32 address, unsigned width, u32 value) {
        if (log_accesses) accesses.push_back({address, width, true});
        // The halt port is checked before memory, so a write of any width to it halts and stores
        // nothing.
        if (address == kHaltPort) {
            halted = true;
            halt_value = value;
            return;
        }
        if (auto* p = at(address, width)) std::memcpy(p, &value, width);
    }

    // The put helpers bypass logging and the halt port. The whole range must be mapped, because
    // at() returns null otherwise.
    void put32(u32 address, u32 value) { std::memcpy(at(address, 4), &value, 4); }
    void put16(u32 address, u32 value) { std::memcpy(at(address, 2), &value, 2); }
    void put8(u32 address, u32 value) { *at(address, 1) = static_cast<std::uint8_t>(value); }
    u32 get32(u32 address) { return read(address, 4); }
    void put_bytes(u32 address, const std::vector<std::uint8_t>& bytes) {
        std::memcpy(at(address, static_cast<u32>(bytes.size())), bytes.data(), bytes.size());
    }

    // Loads a fresh state: all registers 0 but the given PC and CPSR.
    void start(u32 pc, u32 cpsr = 0x1F) {
        // A zeroed record clears every mode's banked registers and SPSRs, not only the registers
        // of the current view.
        runtime::ExchangeRecord record{};
        record[runtime::exchange::kPc] = pc;
        record[runtime::exchange::kCpsr] = cpsr;
        cpu->load(record);
    }
    runtime::ExchangeRecord state() const {
        runtime::ExchangeRecord record{};
        cpu->save(record);
        return record;
    }
    // n indexes the record's view, so 13 and 14 are the current mode's banked r13 and r14.
    u32 reg(unsigned n) const { return state()[n]; }
    void set_reg(unsigned n, u32 value) {
        runtime::ExchangeRecord record = state();
        record[n] = value;
        cpu->load(record);
    }
    // Reads PC and CPSR without a full save.
    u32 pc() const { return cpu->pc_and_cpsr().pc; }
    u32 cpsr() const { return cpu->pc_and_cpsr().cpsr; }

    // Steps until the halt port is written; answers false when `limit` steps pass first.
    bool run(std::uint64_t limit = 10'000'000) {
        // halted is never cleared, so once the halt port has been written, a later run returns
        // true without stepping.
        for (std::uint64_t i = 0; i < limit && !halted; ++i) cpu->step();
        return halted;
    }

    struct Access {
        u32 address;
        unsigned width;
        bool write;
    };

    std::unique_ptr<runtime::Interpreter> cpu;
    std::vector<CoprocessorCall> coprocessor_calls;
    u32 coprocessor_answer = 0;
    bool log_accesses = false;
    std::vector<Access> accesses;
    bool halted = false;
    u32 halt_value = 0;

private:
    static ArmTestMachine& self(void* context) { return *static_cast<ArmTestMachine*>(context); }

    std::uint8_t* at(u32 address, u32 width) {
        // The bounds are checked as size minus offset, so address plus width cannot overflow. For
        // example, 0xFFFE with width 4 leaves only 2 bytes in low memory and is refused.
        if (address < kLowSize && kLowSize - address >= width) return &low_[address];
        // Addresses below kRamBase wrap to a huge offset here and fail the range test.
        u32 offset = address - kRamBase;
        if (offset < kRamSize && kRamSize - offset >= width) return &ram_[offset];
        return nullptr;
    }

    std::vector<std::uint8_t> low_;
    std::vector<std::uint8_t> ram_;
};

}  // namespace orvane::testing
