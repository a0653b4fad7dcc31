// Runs the sound program on outside bytes: they become main memory with a command list,
// sequences, an instrument bank and a wave archive where the first words say, the list is
// carried out after the fuzz target's own start of a sequence, and 200 sound frames follow.
// Nothing may crash, read or write outside main memory, or hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_reader.h"
#include "nds/sound/sound_driver.h"
#include "nds/sound/sound_hardware.h"
#include "nds/timeline.h"

using namespace orvane::nds;
using orvane::u32;
using orvane::u8;

namespace {

constexpr u32 kMain = 0x02000000;
constexpr u32 kBlock = 0x023FF000;
constexpr u32 kOwnList = 0x023FF400;

void poke32(std::vector<u8>& memory, u32 address, u32 value) {
    for (u32 i = 0; i < 4; ++i)
        memory[(address + i) & 0x3FFFFF] = static_cast<u8>(value >> (8 * i));
}

}  // namespace

// Input: u32 load offset, u32 list, u32 sequence, u32 bank, u32 wave archive (offsets from the
// loaded bytes), u32 the player and its flags, then the bytes loaded at 0x02000000 + load offset.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzReader in{data, size};
    const u32 load = in.word() & 0x3FFFFC;
    const u32 list = in.word(), sequence = in.word(), bank = in.word(), archive = in.word();
    const u32 flags = in.word();
    auto bytes = in.rest();

    static std::vector<u8> memory(SoundDriver::main_memory_size);
    std::fill(memory.begin(), memory.end(), 0);
    for (std::size_t i = 0; i < bytes.size() && load + i < memory.size(); ++i)
        memory[load + i] = bytes[i];
    const u32 base = kMain + load;
    // The game fills the bank's wave archive slot once both are loaded.
    if ((flags & 0x100) == 0) poke32(memory, base + bank + 0x18, base + archive);

    Timeline timeline;
    SoundHardware hardware{SoundHardware::MainMemory(memory.data(), memory.size())};
    SoundDriver driver{timeline, SoundDriver::MainMemory(memory.data(), memory.size()), hardware};
    timeline.add_source(hardware);
    std::size_t refused = 0;
    driver.send_word = [&](u32) { return (++refused & 3) != 0; };
    driver.reset();

    // Own list: the shared block, then a sequence started on the player the flags name.
    const u32 own[2][6] = {{kOwnList + 24, 29, kBlock, 0, 0, 0},
                           {0, 0, flags & 0xFF, base + sequence, 0, base + bank}};
    for (u32 e = 0; e < 2; ++e)
        for (u32 w = 0; w < 6; ++w) poke32(memory, kOwnList + 24 * e + 4 * w, own[e][w]);
    driver.receive(kOwnList);
    driver.receive(base + list);
    driver.receive(0);
    for (u32 frame = 0; frame < 200; ++frame)
        timeline.advance_to(SoundDriver::first_frame + frame * SoundDriver::frame_length);
    for (unsigned n = 0; n < 16; ++n) {
        const auto& record = driver.sequencer().channel(n);
        if (record.active && record.owner >= 32) std::abort();
    }
    return 0;
}
