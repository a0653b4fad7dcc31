#include "app/console_memory.h"

namespace orvane::app {

std::uint32_t ConsoleMemory::read_word(std::uint32_t address) {
    return bus_.read_main(address, 4);
}

void ConsoleMemory::write_word(std::uint32_t address, std::uint32_t value) {
    bus_.write_main(address, 4, value);
    // Name the bytes where they landed, not by a mirror the runtime does not watch.
    runtime_.note_code_loaded(
        (address & (nds::Arm9Bus::main_memory_size - 1)) | nds::Arm9Bus::main_memory_base, 4);
}

}  // namespace orvane::app
