#pragma once

#include <cstdint>
#include <string_view>

#include "game/contract.h"

namespace orvane::runtime {

// What the runtime asks of the console it runs in.
class System {
public:
    using ProcessorModel = game::ProcessorModel;

    virtual ~System() = default;
    // Serves a software interrupt; answers the code address at which execution continues.
    // The return address carries the Thumb state in bit 0.
    virtual std::uint32_t swi(ProcessorModel* state, std::uint32_t number,
                              std::uint32_t return_address) = 0;
    virtual std::uint32_t coprocessor_read(ProcessorModel* state, std::uint32_t coprocessor,
                                           std::uint32_t opcode1, std::uint32_t crn,
                                           std::uint32_t crm, std::uint32_t opcode2) = 0;
    virtual void coprocessor_write(ProcessorModel* state, std::uint32_t coprocessor,
                                   std::uint32_t opcode1, std::uint32_t crn, std::uint32_t crm,
                                   std::uint32_t opcode2, std::uint32_t value) = 0;
    // The game's code cannot go on at this address.
    virtual void report(ProcessorModel* state, std::uint32_t address, std::string_view text) = 0;
    // 0xFFFF0000 or 0, where the exception vectors are.
    virtual std::uint32_t vector_base() = 0;
    // Brings console time up to the processor's cycle count.
    virtual void catch_up() = 0;
    // Whether a read just made through the bus gave a value that nothing changes before the
    // next scheduled event, other than the processor's own stores, and that the read itself
    // did not change. A loop that only reads such values and stores nothing waits, and the
    // runtime may let time jump to the event instead of running it pass by pass.
    virtual bool steady_read(std::uint32_t /*address*/) { return false; }
};

}  // namespace orvane::runtime
