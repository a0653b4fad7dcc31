#pragma once

#include <array>
#include <cstdint>

namespace orvane::nds {

class Arm9Bus;

// The ARM946E-S system control coprocessor as far as the game sees it: identification, the
// control register, protection settings kept as written, and the two TCM regions, which place
// the tightly coupled memories in the bus's map whenever they change.
class Cp15 {
public:
    static constexpr std::uint32_t main_id = 0x41059461;
    static constexpr std::uint32_t cache_type = 0x0F0D2112;
    static constexpr std::uint32_t tcm_size = 0x00140180;
    static constexpr std::uint32_t control_reset = 0x00000078;
    // The bits of the control register that a write replaces.
    static constexpr std::uint32_t control_writable = 0x000FF085;

    // Starts from the reset values, with both TCM windows closed.
    explicit Cp15(Arm9Bus& bus);

    // The writes the console's boot makes: control, data TCM region, instruction TCM region.
    void boot();

    std::uint32_t read(std::uint32_t crn, std::uint32_t crm, std::uint32_t opcode2) const;
    void write(std::uint32_t crn, std::uint32_t crm, std::uint32_t opcode2, std::uint32_t value);

    std::uint32_t control() const { return control_; }
    // Whether a write asked the processor to wait for an interrupt; reading clears it.
    bool take_wait_for_interrupt();
    bool wait_for_interrupt_requested() const { return wait_for_interrupt_; }

private:
    // Where a stored register lives, or null for the fixed and ignored ones.
    template <class Self>
    static auto* stored(Self& self, std::uint32_t crn, std::uint32_t crm, std::uint32_t opcode2);
    void place_tcms();

    Arm9Bus& bus_;
    std::uint32_t control_ = control_reset;
    std::array<std::uint32_t, 2> cacheable_{};  // data, instruction
    std::uint32_t write_buffer_ = 0;
    std::array<std::uint32_t, 4> access_permissions_{};
    std::array<std::uint32_t, 8> protection_regions_{};
    std::uint32_t dtcm_region_ = 0;
    std::uint32_t itcm_region_ = 0;
    std::uint32_t process_id_ = 0;
    bool wait_for_interrupt_ = false;
};

}  // namespace orvane::nds
