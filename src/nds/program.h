#pragma once

#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "rom/program.h"

namespace orvane::rom {
class Rom;
}
namespace orvane::runtime {
class WriteNotice;
}

namespace orvane::nds {

class Arm9Bus;

// The program image comes from the ROM side: a ROM or a code directory read from disk.
using Overlay = rom::Overlay;
using Program = rom::Program;

Result<Program> program_from_rom(const rom::Rom& rom);

// What a game library names the code it was translated from: "sha256:" and the SHA-256 of the
// ARM9 program followed by each overlay, in order, as its id (u32, little-endian) and its bytes.
std::string code_digest(const Program& program);

// A stretch of the program as the game runs it: the static part where it was loaded and each
// autoload block where the start-up code copies it.
struct CodeRegion {
    u32 address = 0;
    u32 offset = 0;  // in the program bytes
    u32 size = 0;

    bool operator==(const CodeRegion&) const = default;
};
std::vector<CodeRegion> code_regions(std::span<const u8> arm9, u32 load);

// The program's bytes as they are placed: the SDK's compression marker cleared, so that the
// start-up code does not try to decompress an image that already is.
std::vector<u8> working_copy(const Program& program);

// Places the program in main memory, tells the runtime the bytes were loaded, and writes the
// boot values and the header bytes the start-up code expects. Answers the working copy.
Result<std::vector<u8>> place_program(const Program& program, Arm9Bus& bus,
                                      runtime::WriteNotice& notice);

}  // namespace orvane::nds
