#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "game/contract.h"

namespace orvane::runtime {

// Checks what a game library's export answered, in a fixed order; the first failure is the
// reason the library is not used.
Result<void> check_descriptor(const game::LibraryDescriptor* descriptor,
                              std::string_view program_version);

// Why a library made from code other than the program's is not used; it is also said on the
// standard output.
inline constexpr std::string_view kBuiltFromOtherCode =
    "the game library was built from other code; the game is interpreted until it is built again";

// Compares the code a library names (null when it names none) with the program's own digest,
// both "sha256:" and 64 hexadecimal digits.
Result<void> check_code_digest(const char* library_digest, std::string_view program_digest);

// Calls a library's export with the program's host interface, and with the interfaces of
// versions 3 and 2 when the library refuses that: the descriptor it answers, or null.
const game::LibraryDescriptor* describe_library(game::GameLibraryExport exported);

// The program version a library says it was built for; empty when it says nothing.
std::string_view built_for(const game::LibraryDescriptor& descriptor);

// A table with no translated function: every instruction is interpreted.
const game::TranslatedEntry* empty_table();

// Entries up to the one whose function is null; a null table has none.
std::size_t count_entries(const game::TranslatedEntry* table);

// "N translated functions in use", with what that means when there are none.
std::string functions_in_use(std::size_t count);

}  // namespace orvane::runtime
