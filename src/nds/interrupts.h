#pragma once

#include <cstdint>
#include <functional>

namespace orvane::nds {

class Arm9Io;

// Interrupt request bits of IE and IF.
namespace irq {
inline constexpr std::uint32_t vblank = 1u << 0;
inline constexpr std::uint32_t hblank = 1u << 1;
inline constexpr std::uint32_t vcount = 1u << 2;
constexpr std::uint32_t timer(unsigned n) {
    return 1u << (3 + n);
}
constexpr std::uint32_t dma(unsigned n) {
    return 1u << (8 + n);
}
inline constexpr std::uint32_t ipc_sync = 1u << 16;
inline constexpr std::uint32_t ipc_send_empty = 1u << 17;
inline constexpr std::uint32_t ipc_receive_not_empty = 1u << 18;
inline constexpr std::uint32_t cartridge = 1u << 19;
inline constexpr std::uint32_t geometry_fifo = 1u << 21;
}  // namespace irq

// IME, IE and IF. Level-triggered sources hold their request lines, which acknowledging in IF
// cannot clear.
class Interrupts {
public:
    static constexpr std::uint32_t ime_address = 0x04000208;
    static constexpr std::uint32_t ie_address = 0x04000210;
    static constexpr std::uint32_t if_address = 0x04000214;

    // Called after every change of IME, IE or IF.
    std::function<void()> on_change;

    void attach(Arm9Io& io);

    // IF |= bits.
    void raise(std::uint32_t bits);
    // Holds or releases request lines, setting or clearing their IF bits with them.
    void set_held(std::uint32_t bits, bool on);

    bool ime() const { return ime_; }
    std::uint32_t enabled() const { return ie_; }
    std::uint32_t requested() const { return if_; }
    std::uint32_t held() const { return held_; }
    // A requested and enabled interrupt, whether or not IME lets the processor take it.
    bool any_enabled_requested() const { return (ie_ & if_) != 0; }
    // What the processor sees: IME on and an enabled request.
    bool pending() const { return ime_ && any_enabled_requested(); }

private:
    void changed() const {
        if (on_change) on_change();
    }

    bool ime_ = false;
    std::uint32_t ie_ = 0;
    std::uint32_t if_ = 0;
    std::uint32_t held_ = 0;
};

}  // namespace orvane::nds
