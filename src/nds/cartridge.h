#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace orvane::nds {

class Arm9Io;
class Interrupts;

// The cartridge bus through which the game reads its own ROM: commands written to the command
// bytes, started through ROMCTRL, answered word by word at the data port.
class Cartridge {
public:
    static constexpr std::uint32_t auxspicnt_address = 0x040001A0;
    static constexpr std::uint32_t romctrl_address = 0x040001A4;
    static constexpr std::uint32_t command_address = 0x040001A8;  // bytes 0-3, then 4-7
    static constexpr std::uint32_t data_port_address = 0x04100010;

    static constexpr std::uint16_t writable_auxspicnt = 0xE043;
    static constexpr std::uint16_t transfer_irq = 1u << 14;  // AUXSPICNT
    static constexpr std::uint32_t writable_romctrl = 0xDF7F7FFF;
    static constexpr std::uint32_t data_ready_bit = 1u << 23;  // ROMCTRL
    static constexpr std::uint32_t sticky_bit = 1u << 29;      // set by a write, never cleared
    static constexpr std::uint32_t start_bit = 1u << 31;       // ROMCTRL

    static constexpr std::uint8_t read_data_command = 0xB7;
    static constexpr std::uint8_t read_chip_id_command = 0xB8;
    static constexpr std::uint32_t chip_id = 0x00001FC2;

    // Asked while data is ready; answers whether a DMA moved data.
    std::function<bool()> on_data_ready;

    // The ROM view is the image the program came from; empty when there is none.
    explicit Cartridge(Interrupts& interrupts, std::span<const std::uint8_t> rom = {});

    void attach(Arm9Io& io);
    void set_rom(std::span<const std::uint8_t> rom) { rom_ = rom; }

    // Offers ready data to on_data_ready until no DMA takes any more.
    void run_data_ready_loop();
    // The next word at the data port; 0 when no data is ready.
    std::uint32_t read_data();

    bool data_ready() const { return data_ready_; }
    std::uint16_t auxspicnt() const { return auxspicnt_; }
    std::uint32_t romctrl() const { return romctrl_ | (data_ready_ ? data_ready_bit : 0); }
    std::uint32_t words_left() const { return words_left_; }

private:
    enum class Transfer { none, data_read, chip_id, unknown };

    void write_romctrl(std::uint32_t value, std::uint32_t mask);
    void start_command();
    void finish_command();
    std::uint32_t rom_word(std::uint32_t address) const;

    Interrupts& interrupts_;
    std::span<const std::uint8_t> rom_;
    std::uint16_t auxspicnt_ = 0;
    std::uint32_t romctrl_ = 0;  // without the data-ready bit
    std::array<std::uint8_t, 8> command_{};
    Transfer transfer_ = Transfer::none;
    std::uint32_t read_address_ = 0;
    std::uint32_t words_left_ = 0;
    bool data_ready_ = false;
    bool in_data_ready_loop_ = false;
};

}  // namespace orvane::nds
