/*
 * Decides whether a loaded game library can be used. check_descriptor tests the library's
 * interface version, processor-model layout, table of translated functions and the program version
 * it was built for. check_code_digest compares the code digest the library names with the game's.
 * describe_library obtains the descriptor by offering host interfaces newest first, and the
 * remaining helpers read the translated-function table, which ends at the first entry whose
 * function is null.
 */
#include "runtime/game_library.h"

#include <optional>
#include <string>

#include "base/text.h"
#include "runtime/runtime.h"

namespace orvane::runtime {

// A null descriptor, which describe_library returns when no host interface was accepted, is
// reported as a version mismatch. The current interface and version 3 share one processor-model
// size, while version 2 has its own.
Result<void> check_descriptor(const game::LibraryDescriptor* descriptor,
                              std::string_view program_version) {
    if (!descriptor) return error("it is for another version of the program's interface");
    std::uint32_t model_size;
    switch (descriptor->interface_version) {
        case game::ORVANE_INTERFACE_VERSION:
        case game::ORVANE_INTERFACE_VERSION_3:
            model_size = game::ORVANE_PROCESSOR_MODEL_SIZE;
            break;
        case game::ORVANE_INTERFACE_VERSION_2:
            model_size = game::ORVANE_PROCESSOR_MODEL_SIZE_2;
            break;
        default:
            return error("it is for another version of the interface");
    }
    if (descriptor->processor_model_size != model_size ||
        descriptor->call_depth_offset != game::ORVANE_CALL_DEPTH_OFFSET ||
        descriptor->translated_entry_size != game::ORVANE_TRANSLATED_ENTRY_SIZE)
        return error("it was compiled with another layout of the processor model");
    if (!descriptor->entries) return error("it has no table of translated functions");
    std::string_view library_version = built_for(*descriptor);
    if (library_version != program_version) {
        return error("it was built for Orvane " +
                     std::string(library_version.empty() ? "(unknown)" : library_version) +
                     ", not " + std::string(program_version));
    }
    return {};
}

// Returns the version-2 answer, null or not, when the newer two are refused.
const game::LibraryDescriptor* describe_library(game::GameLibraryExport exported) {
    if (const game::LibraryDescriptor* descriptor = exported(&Runtime::host_interface()))
        return descriptor;
    // A library built to an older interface refuses every host interface but its own.
    if (const game::LibraryDescriptor* descriptor = exported(&Runtime::host_interface_3()))
        return descriptor;
    return exported(&Runtime::host_interface_2());
}

namespace {

constexpr std::string_view kDigestPrefix = "sha256:";
// 7 + 64 = 71 characters.
constexpr std::size_t kDigestLength = kDigestPrefix.size() + 64;

// The digest in lower case, or nothing when it is not "sha256:" and 64 hexadecimal digits. The
// library's text is read no further than a digest's length, terminated or not.
std::optional<std::string> well_formed_digest(const char* text) {
    if (!text) return std::nullopt;
    std::string digest;
    // Copies at most 72 characters, one past a digest's length, so a longer string ends up with 72
    // and is refused just as a shorter one is.
    for (std::size_t i = 0; i <= kDigestLength && text[i] != '\0'; ++i) digest += text[i];
    if (digest.size() != kDigestLength || digest.compare(0, kDigestPrefix.size(), kDigestPrefix))
        return std::nullopt;
    for (std::size_t i = kDigestPrefix.size(); i < digest.size(); ++i) {
        char& c = digest[i];
        // Upper-case hex digits are folded to lower case; the "sha256:" prefix itself must already
        // be lower case.
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    return digest;
}

// The first 12 digits, enough to tell two builds apart in a log.
std::string short_digest(std::string_view digest) {
    return std::string(digest.substr(kDigestPrefix.size(), 12));
}

}  // namespace

Result<void> check_code_digest(const char* library_digest, std::string_view program_digest) {
    std::optional<std::string> named = well_formed_digest(library_digest);
    // Only the library's digest is lowered, so program_digest matches only when it is already
    // lower case.
    if (named && *named == program_digest) return {};
    std::string reason(kBuiltFromOtherCode);
    if (named) {
        reason += " (it was built from code " + short_digest(*named) + ", this game's code is " +
                  short_digest(program_digest) + ")";
    } else {
        reason += " (it does not name the code it was built from; this game's code is " +
                  short_digest(program_digest) + ")";
    }
    return error(reason);
}

std::string_view built_for(const game::LibraryDescriptor& descriptor) {
    // A null built_for becomes an empty view, which check_descriptor reports as "(unknown)".
    return descriptor.built_for ? std::string_view(descriptor.built_for) : std::string_view();
}

const game::TranslatedEntry* empty_table() {
    // A single value-initialised entry whose function is null, so count_entries gives 0 for it.
    static const game::TranslatedEntry terminator{};
    return &terminator;
}

std::size_t count_entries(const game::TranslatedEntry* table) {
    std::size_t count = 0;
    // A null table counts as empty.
    if (table) {
        while (table[count].function) ++count;
    }
    return count;
}

std::string functions_in_use(std::size_t count) {
    // With a count of 0 this reads "0 translated functions in use: every instruction is
    // interpreted".
    return format("%zu translated functions in use%s", count,
                  count == 0 ? ": every instruction is interpreted" : "");
}

}  // namespace orvane::runtime
