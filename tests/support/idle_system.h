#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/system.h"

namespace orvane::testing {

// A console that answers the runtime and does nothing: software interrupts return at once,
// coprocessor reads are 0, reports are dropped and the vectors lie at 0xFFFF0000.
class IdleSystem : public runtime::System {
public:
    std::uint32_t swi(game::ProcessorModel*, std::uint32_t, std::uint32_t return_address) override {
        return return_address;
    }
    std::uint32_t coprocessor_read(game::ProcessorModel*, std::uint32_t, std::uint32_t,
                                   std::uint32_t, std::uint32_t, std::uint32_t) override {
        return 0;
    }
    void coprocessor_write(game::ProcessorModel*, std::uint32_t, std::uint32_t, std::uint32_t,
                           std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void report(game::ProcessorModel*, std::uint32_t, std::string_view) override {}
    std::uint32_t vector_base() override { return 0xFFFF0000; }
    void catch_up() override {}
};

}  // namespace orvane::testing
