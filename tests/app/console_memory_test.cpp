#include "app/console_memory.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "nds/io.h"

namespace orvane::app {
namespace {

struct SilentIo : nds::Io {
    std::uint32_t read(std::uint32_t, unsigned) override { return 0; }
    void write(std::uint32_t, unsigned, std::uint32_t) override {}
};

struct Notices : runtime::WriteNotice {
    void note_write(std::uint32_t) override { ++stores; }
    void note_code_loaded(std::uint32_t address, std::uint32_t length) override {
        loads.emplace_back(address, length);
    }
    int stores = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> loads;
};

TEST(ConsoleMemoryTest, WordsOfMainMemoryPastTheMap) {
    SilentIo io;
    nds::Arm9Bus bus(io);
    Notices notices;
    ConsoleMemory memory(bus, notices);

    // A data TCM over the address does not hide main memory from the controls.
    bus.set_dtcm(true, true, 0x027C0000, 0x4000);
    memory.write_word(0x027C0010, 0x12345678);
    EXPECT_EQ(bus.read_main(0x027C0010, 4), 0x12345678u);
    EXPECT_EQ(bus.read32(0x027C0010), 0u);
    EXPECT_EQ(memory.read_word(0x027C0010), 0x12345678u);

    // Writes are reported where they landed, not by the mirror they were made through.
    memory.write_word(0x02C00020, 0xAABBCCDD);
    EXPECT_EQ(memory.read_word(0x02000020), 0xAABBCCDDu);
    EXPECT_EQ(notices.loads, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                                 {0x023C0010, 4}, {0x02000020, 4}}));
    EXPECT_EQ(notices.stores, 0);
}

}  // namespace
}  // namespace orvane::app
