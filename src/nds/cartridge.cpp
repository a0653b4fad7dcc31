/*
 * Models the ROM read path of the cartridge bus. attach exposes AUXSPICNT, ROMCTRL, the eight
 * command bytes and the data port as registers. Setting ROMCTRL's start bit runs start_command,
 * which decodes command byte 0 and the block size. Each read of the data port then hands out one
 * word until the count runs out, when finish_command clears the busy state and may raise the
 * cartridge interrupt. While data is ready, run_data_ready_loop lets a DMA drain the port through
 * on_data_ready.
 */
#include "nds/cartridge.h"

#include "base/bytes.h"
#include "nds/arm9_io.h"
#include "nds/interrupts.h"

namespace orvane::nds {

Cartridge::Cartridge(Interrupts& interrupts, std::span<const std::uint8_t> rom)
    : interrupts_(interrupts), rom_(rom) {}

void Cartridge::attach(Arm9Io& io) {
    io.add_register(
        auxspicnt_address, 2, [this] { return std::uint32_t{auxspicnt_}; },
        [this](std::uint32_t value, std::uint32_t mask) {
            auxspicnt_ = static_cast<std::uint16_t>(
                merge_masked(auxspicnt_, value, mask & writable_auxspicnt));
        });
    io.add_register(
        romctrl_address, 4, [this] { return romctrl(); },
        [this](std::uint32_t value, std::uint32_t mask) { write_romctrl(value, mask); });
    // The command bytes are stored little-endian, so byte 0 of command_ sits at command_address
    // and byte 4 at command_address + 4.
    for (unsigned half = 0; half < 2; ++half) {
        std::uint8_t* bytes = command_.data() + 4 * half;
        io.add_register(
            command_address + 4 * half, 4, [bytes] { return read_le32(bytes); },
            [bytes](std::uint32_t value, std::uint32_t mask) {
                write_le32(bytes, merge_masked(read_le32(bytes), value, mask));
            });
    }
    // There is no write handler, so writes to the data port are dropped and never reach the plain
    // store.
    io.add_register(
        data_port_address, 4, [this] { return read_data(); }, nullptr);
}

void Cartridge::write_romctrl(std::uint32_t value, std::uint32_t mask) {
    const bool was_started = (romctrl_ & start_bit) != 0;
    // The sticky bit lies outside writable_romctrl, so it is only ever ORed in. The data-ready bit
    // is not writable at all.
    romctrl_ = merge_masked(romctrl_, value, mask & writable_romctrl) | (value & mask & sticky_bit);
    // Only a change of the start bit from 0 to 1 starts a command; writing it again while a
    // transfer runs does not restart the transfer.
    if (!was_started && (romctrl_ & start_bit)) start_command();
}

void Cartridge::start_command() {
    const unsigned block = (romctrl_ >> 24) & 7;
    // Block size 0 means no data and 7 means one word; 1 to 6 give 0x100 << block bytes, so 1 is
    // 512 bytes (128 words) and 6 is 16 KiB.
    const std::uint32_t bytes = block == 0 ? 0 : block == 7 ? 4 : 0x100u << block;
    words_left_ = bytes / 4;

    switch (command_[0]) {
        case read_data_command:
            transfer_ = Transfer::data_read;
            // The ROM address is command bytes 1-4, most significant first.
            read_address_ = std::uint32_t{command_[1]} << 24 | std::uint32_t{command_[2]} << 16 |
                            std::uint32_t{command_[3]} << 8 | command_[4];
            break;
        case read_chip_id_command:
            transfer_ = Transfer::chip_id;
            break;
        default:
            transfer_ = Transfer::unknown;
            break;
    }
    // An empty transfer finishes at once and still raises the interrupt if it is enabled.
    if (words_left_ == 0) {
        finish_command();
        return;
    }
    data_ready_ = true;
    run_data_ready_loop();
}

void Cartridge::finish_command() {
    romctrl_ &= ~start_bit;
    data_ready_ = false;
    transfer_ = Transfer::none;
    if (auxspicnt_ & transfer_irq) interrupts_.raise(irq::cartridge);
}

void Cartridge::run_data_ready_loop() {
    // The guard stops a nested run when a DMA inside the loop starts a new command; the outer loop
    // keeps going while data stays ready.
    if (in_data_ready_loop_) return;
    in_data_ready_loop_ = true;
    // A DMA that reports a run but takes no word from the port would otherwise loop forever.
    while (data_ready_ && on_data_ready) {
        const std::uint32_t before = words_left_;
        if (!on_data_ready() || words_left_ == before) break;
    }
    in_data_ready_loop_ = false;
}

std::uint32_t Cartridge::rom_word(std::uint32_t address) const {
    // Below 0x8000 the cartridge answers from the start of the program area instead.
    if (address < 0x8000) address = 0x8000 + (address & 0x1FF);
    // The size is checked first so that size - 4 cannot wrap. Reads past the image give all ones.
    if (rom_.size() < 4 || address > rom_.size() - 4) return 0xFFFFFFFF;
    return read_le32(rom_.data() + address);
}

std::uint32_t Cartridge::read_data() {
    if (!data_ready_) return 0;
    // A command other than the two known ones answers all ones for each word.
    std::uint32_t word = 0xFFFFFFFF;
    if (transfer_ == Transfer::data_read) {
        word = rom_word(read_address_);
        read_address_ += 4;
    } else if (transfer_ == Transfer::chip_id) {
        word = chip_id;
    }
    if (--words_left_ == 0) finish_command();
    return word;
}

}  // namespace orvane::nds
