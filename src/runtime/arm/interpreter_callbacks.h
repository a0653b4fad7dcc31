#pragma once

#include <cstdint>

namespace orvane::runtime {

// How the interpreter reaches memory and the coprocessors. Every callback receives `context`
// first. Word and halfword addresses arrive with their low bits cleared; byte addresses as they
// are.
struct InterpreterCallbacks {
    void* context = nullptr;
    std::uint32_t (*read32)(void* context, std::uint32_t address) = nullptr;
    std::uint32_t (*read16)(void* context, std::uint32_t address) = nullptr;
    std::uint32_t (*read8)(void* context, std::uint32_t address) = nullptr;
    void (*write32)(void* context, std::uint32_t address, std::uint32_t value) = nullptr;
    void (*write16)(void* context, std::uint32_t address, std::uint32_t value) = nullptr;
    void (*write8)(void* context, std::uint32_t address, std::uint32_t value) = nullptr;
    std::uint32_t (*coprocessor_read)(void* context, std::uint32_t coprocessor,
                                      std::uint32_t opcode1, std::uint32_t crn, std::uint32_t crm,
                                      std::uint32_t opcode2) = nullptr;
    void (*coprocessor_write)(void* context, std::uint32_t coprocessor, std::uint32_t opcode1,
                              std::uint32_t crn, std::uint32_t crm, std::uint32_t opcode2,
                              std::uint32_t value) = nullptr;
};

}  // namespace orvane::runtime
