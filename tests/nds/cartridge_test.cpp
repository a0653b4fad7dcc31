/*
 * Drives Cartridge through its registers on an Arm9Io, with Interrupts attached so that block-end
 * interrupts can be checked. The fixture's command() writes the 8 command bytes, start() writes
 * ROMCTRL with the start bit and a block-size field, and port() reads one word from the data port.
 * Every ROM word holds its own offset, so each value read shows where it came from. The tests
 * cover block lengths, reads below 0x8000 and past the image, the chip ID and unknown commands,
 * writable register bits, and the data-ready loop with a DMA channel or callback.
 */
#include "nds/cartridge.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/bytes.h"
#include "io_bus.h"
#include "nds/arm9_io.h"
#include "nds/dma.h"
#include "nds/interrupts.h"

namespace orvane::nds {
namespace {

using testing::IoBus;

// Block size field (ROMCTRL bits 24-26) for the number of bytes.
constexpr std::uint32_t block(unsigned field) {
    return field << 24;
}

// A ROM whose every word holds its own offset, so that a word read tells where it came from.
std::vector<std::uint8_t> numbered_rom(std::size_t size) {
    // Any bytes after the last whole word stay zero; 0x10000 bytes give words at 0 through 0xFFFC.
    std::vector<std::uint8_t> rom(size);
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        write_le32(rom.data() + i, static_cast<std::uint32_t>(i));
    }
    return rom;
}

struct CartridgeTest : ::testing::Test {
    CartridgeTest() {
        // Interrupts are attached before the cartridge, in the same io that the cartridge raises
        // through.
        interrupts.attach(io);
        cartridge.attach(io);
    }
    // Command bytes 0-7 as the game writes them: the first byte is the command.
    void command(std::uint8_t code, std::uint32_t address = 0) {
        // The address goes in big-endian order into bytes 1 to 4. For example, 0x9000 puts 0x90 in
        // byte 3 (the top of the first word) and 0x00 in byte 4, the low byte of the second word.
        io.write(Cartridge::command_address, 4,
                 code | (address >> 24) << 8 | ((address >> 16) & 0xFF) << 16 |
                     ((address >> 8) & 0xFF) << 24);
        io.write(Cartridge::command_address + 4, 4, address & 0xFF);
    }
    void start(std::uint32_t block_field) {
        io.write(Cartridge::romctrl_address, 4, Cartridge::start_bit | block(block_field));
    }
    std::uint32_t port() { return io.read(Cartridge::data_port_address, 4); }

    std::vector<std::uint8_t> rom = numbered_rom(0x10000);
    Arm9Io io;
    Interrupts interrupts;
    Cartridge cartridge{interrupts, rom};
};

TEST_F(CartridgeTest, DataReadsComeFromTheRomAndEndTheBlock) {
    // With transfer_irq set, the cartridge interrupt is requested only when the last of the 0x80
    // words is read. After that, start and data ready are both clear and the port gives 0.
    io.write(Cartridge::auxspicnt_address, 2, Cartridge::transfer_irq);
    command(Cartridge::read_data_command, 0x9000);
    start(1);  // 0x200 bytes
    EXPECT_EQ(io.read(Cartridge::romctrl_address, 4) & Cartridge::data_ready_bit,
              Cartridge::data_ready_bit);
    for (std::uint32_t i = 0; i < 0x80; ++i) {
        ASSERT_EQ(port(), 0x9000 + 4 * i);
        EXPECT_EQ(interrupts.requested(), i == 0x7F ? irq::cartridge : 0u);
    }
    EXPECT_EQ(
        io.read(Cartridge::romctrl_address, 4) & (Cartridge::start_bit | Cartridge::data_ready_bit),
        0u);
    EXPECT_EQ(port(), 0u) << "no data ready";
}

TEST_F(CartridgeTest, ReadsBelow0x8000ComeFromTheProgramAreaStart) {
    // Addresses below 0x8000 read from 0x8000 onward, within a 0x200 window: 0x1000 gives 0x8000
    // and 0x7FFC gives 0x81FC.
    command(Cartridge::read_data_command, 0x1000);
    start(7);  // one word
    EXPECT_EQ(port(), 0x8000u);
    command(Cartridge::read_data_command, 0x7FFC);
    start(7);
    EXPECT_EQ(port(), 0x8000u + 0x1FC);
}

TEST_F(CartridgeTest, WordsPastTheImageOrWithoutOneAreAllOnes) {
    // The third word would be at 0x10000, past the image, so it reads as all ones but still
    // counts: 0x80 - 3 words remain.
    command(Cartridge::read_data_command, 0xFFF8);
    start(1);
    EXPECT_EQ(port(), 0xFFF8u);
    EXPECT_EQ(port(), 0xFFFCu);
    EXPECT_EQ(port(), 0xFFFFFFFFu);
    EXPECT_EQ(cartridge.words_left(), 0x80u - 3);

    cartridge.set_rom({rom.data(), 0x8002});  // a ragged end: no whole word at 0x8000
    command(Cartridge::read_data_command, 0x8000);
    io.write(Cartridge::romctrl_address, 4, 0);
    start(7);
    EXPECT_EQ(port(), 0xFFFFFFFFu);

    cartridge.set_rom({});
    command(Cartridge::read_data_command, 0x8000);
    start(7);
    EXPECT_EQ(port(), 0xFFFFFFFFu);
}

TEST_F(CartridgeTest, ChipIdAndOtherCommands) {
    // The chip ID command gives a fixed word, and an unknown command gives all ones.
    command(Cartridge::read_chip_id_command);
    start(7);
    EXPECT_EQ(port(), 0x00001FC2u);
    command(0x9F);
    start(7);
    EXPECT_EQ(port(), 0xFFFFFFFFu);
}

TEST_F(CartridgeTest, BlockSizes) {
    // Field 0 moves no data, fields 1 to 6 move 0x100 << field bytes (field 1 gives 0x200 bytes,
    // which is 0x80 words), and field 7 moves one word.
    struct Case {
        unsigned field;
        std::uint32_t words;
    } cases[] = {{0, 0}, {1, 0x80}, {2, 0x100}, {4, 0x400}, {6, 0x1000}, {7, 1}};
    io.write(Cartridge::auxspicnt_address, 2, Cartridge::transfer_irq);
    for (const Case& c : cases) {
        command(Cartridge::read_data_command, 0x8000);
        // IF is cleared before each start so that the interrupt check sees only this case's
        // interrupt; the drain loop below leaves no words for the next case.
        io.write(Interrupts::if_address, 4, 0xFFFFFFFF);
        start(c.field);
        EXPECT_EQ(cartridge.words_left(), c.words) << c.field;
        // A command without data ends at once, with its interrupt.
        EXPECT_EQ(cartridge.data_ready(), c.words != 0);
        EXPECT_EQ(interrupts.requested(), c.words == 0 ? irq::cartridge : 0u);
        while (cartridge.data_ready()) port();
    }
}

TEST_F(CartridgeTest, ControlRegistersKeepTheirWritableBits) {
    // Only the writable bits read back: 0xFFFF written to AUXSPICNT reads as 0xE043, and ROMCTRL
    // keeps 0x7F7F7FFF.
    io.write(Cartridge::auxspicnt_address, 2, 0xFFFF);
    EXPECT_EQ(io.read(Cartridge::auxspicnt_address, 2), 0xE043u);

    io.write(Cartridge::romctrl_address, 4, 0x7FFFFFFF);  // everything but the start bit
    EXPECT_EQ(io.read(Cartridge::romctrl_address, 4), 0x7F7F7FFFu) << "bits 15 and 23 stay clear";
    io.write(Cartridge::romctrl_address, 4, 0);
    EXPECT_EQ(io.read(Cartridge::romctrl_address, 4), Cartridge::sticky_bit)
        << "bit 29 is never cleared";

    command(Cartridge::read_data_command, 0x8000);
    EXPECT_EQ(io.read(Cartridge::command_address, 4), 0x80000000u | Cartridge::read_data_command);
    // A byte write at +5 changes only byte 1 of the second command word, which is why 0xAB00 reads
    // back.
    io.write(Cartridge::command_address + 5, 1, 0xAB);
    EXPECT_EQ(io.read(Cartridge::command_address + 4, 4), 0xAB00u);
}

TEST_F(CartridgeTest, ACartridgeDmaTakesTheWholeBlock) {
    // The console's wiring: data ready runs start mode 5, and enabling a mode-5 channel
    // offers the data that is already waiting.
    IoBus bus(io);
    Dma dma(bus, interrupts);
    dma.attach(io);
    // Each time data is ready, a DMA is started in cartridge mode; enabling a cartridge-mode
    // channel runs the cartridge's ready loop. Channel 0 copies from the data port to memory with
    // repeat and a count of one word, so each ready word is moved at once.
    cartridge.on_data_ready = [&] { return dma.run_start_mode(Dma::cartridge); };
    dma.on_start_request = [&](unsigned mode) {
        if (mode == Dma::cartridge) cartridge.run_data_ready_loop();
    };
    io.write(Dma::base_address, 4, Cartridge::data_port_address);
    io.write(Dma::base_address + 4, 4, IoBus::memory_base);
    io.write(Dma::base_address + 8, 4,
             Dma::enable | Dma::repeat | Dma::word_units | 2u << 23 | Dma::cartridge << 27 | 1);

    command(Cartridge::read_data_command, 0xA000);
    start(1);
    // The DMA consumed the whole 0x200-byte block as it came ready: the words match ROM offsets
    // 0xA000 onward, and the word after them is untouched.
    EXPECT_FALSE(cartridge.data_ready());
    for (std::uint32_t i = 0; i < 0x80; ++i)
        ASSERT_EQ(bus.word(IoBus::memory_base + 4 * i), 0xA000 + 4 * i);
    EXPECT_EQ(bus.word(IoBus::memory_base + 0x200), 0u);
}

TEST_F(CartridgeTest, ADmaThatTakesNothingFromThePortCannotHangTheLoop) {
    // The callback claims success without reading the port. The loop offers the data once, then
    // stops because no word was taken, and the first word is still waiting.
    int offers = 0;
    cartridge.on_data_ready = [&] {
        ++offers;
        return true;  // says it moved data, but never reads the port
    };
    command(Cartridge::read_data_command, 0x8000);
    start(7);
    EXPECT_EQ(offers, 1);
    EXPECT_TRUE(cartridge.data_ready());
    EXPECT_EQ(port(), 0x8000u);
}

}  // namespace
}  // namespace orvane::nds
