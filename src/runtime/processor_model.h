#pragma once

#include <cstdint>

#include "game/contract.h"
#include "runtime/arm/interpreter.h"

namespace orvane::runtime {

using game::ProcessorModel;

// ARM processor modes as they appear in the low five bits of the mode word.
enum Mode : std::uint32_t {
    kModeUser = 0x10,
    kModeFiq = 0x11,
    kModeIrq = 0x12,
    kModeSupervisor = 0x13,
    kModeAbort = 0x17,
    kModeUndefined = 0x1B,
    kModeSystem = 0x1F,
};

inline constexpr std::uint32_t kModeMask = 0x1F;
inline constexpr std::uint32_t kThumbBit = 0x20;
inline constexpr std::uint32_t kFiqDisabled = 0x40;
inline constexpr std::uint32_t kIrqDisabled = 0x80;
// The bits of the CPSR that the model's mode word keeps (the Thumb state lives in addresses).
inline constexpr std::uint32_t kModeWordBits = kModeMask | kFiqDisabled | kIrqDisabled;

// The slot of a mode's banked r13, r14 and SPSR; any other mode value uses the User slot.
int mode_slot(std::uint32_t mode_word);

// Changes the current mode the way the hardware banks registers: the current r13, r14 and
// SPSR go to the old mode's slot, the new mode's come from its slot, and r8-r12 are exchanged
// when FIQ mode is entered or left.
void switch_mode(ProcessorModel& model, std::uint32_t mode_word);

// The CPSR the model describes, with the Thumb bit given separately.
std::uint32_t cpsr_of(const ProcessorModel& model, bool thumb);

// Takes an exception: enters the mode with IRQs disabled, then sets its r14 and SPSR.
void take_exception(ProcessorModel& model, std::uint32_t mode, std::uint32_t r14,
                    std::uint32_t spsr);

// The whole register state in the interpreter's exchange form, with the PC and the Thumb state
// from the code address, and back.
void model_to_exchange(const ProcessorModel& model, std::uint32_t code_address,
                       ExchangeRecord& record);
void exchange_to_model(const ExchangeRecord& record, ProcessorModel& model);

}  // namespace orvane::runtime
