#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/arm/interpreter_callbacks.h"

namespace orvane::runtime {

namespace arm {
struct Cpu;
}

// The full register state as it goes in and out of the interpreter. Banked groups are ordered by
// mode slot: User/System, FIQ, IRQ, Supervisor, Abort, Undefined.
using ExchangeRecord = std::array<std::uint32_t, 46>;

namespace exchange {
inline constexpr std::size_t kPc = 15;          // address of the next instruction
inline constexpr std::size_t kCpsr = 16;        // bit 5 = Thumb
inline constexpr std::size_t kSpsr = 17;        // of the current mode; 0 in User and System
inline constexpr std::size_t kR13 = 18;         // six words, by mode slot
inline constexpr std::size_t kR14 = 24;         // six words, by mode slot
inline constexpr std::size_t kBankedSpsr = 30;  // six words, by mode slot (the first is 0)
inline constexpr std::size_t kR8Usr = 36;       // r8-r12 of the modes other than FIQ
inline constexpr std::size_t kR8Fiq = 41;       // r8-r12 of FIQ mode
}  // namespace exchange

// An ARMv5TE core (ARM946E-S): ARM and Thumb, the seven modes with their banked registers and a
// prefetch queue. It takes no interrupts itself; undefined instructions and BKPT enter the
// Undefined exception (vector 0x4), SWI the Supervisor exception (vector 0x8).
class Interpreter {
public:
    struct PcAndCpsr {
        std::uint32_t pc;
        std::uint32_t cpsr;
    };

    // Answers nothing when memory cannot be had or a callback is missing.
    static std::unique_ptr<Interpreter> create(const InterpreterCallbacks& callbacks);
    ~Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    void load(const ExchangeRecord& record);
    void save(ExchangeRecord& record) const;
    // As `save`, with the PC, the CPSR and the Undefined mode's r14 and SPSR from before the last
    // `step`: the state in which an undefined instruction was met.
    void save_before_step(ExchangeRecord& record) const;

    void step();
    // Read between every two steps, so they are inline: the core's own fields, seen through
    // pointers fixed when it was made.
    PcAndCpsr pc_and_cpsr() const { return {*pc_, *cpsr_}; }
    // Register n (0-15) of the current mode.
    std::uint32_t reg(int n) const;
    // The last step changed the flow of control (the prefetch queue must be refilled).
    bool branched() const { return *branched_; }

private:
    explicit Interpreter(std::unique_ptr<arm::Cpu> cpu);
    std::unique_ptr<arm::Cpu> cpu_;
    const std::uint32_t* pc_;
    const std::uint32_t* cpsr_;
    const bool* branched_;
};

}  // namespace orvane::runtime
