#include "runtime/game_library.h"

#include "base/text.h"

namespace orvane::runtime {

Result<void> check_descriptor(const game::LibraryDescriptor* descriptor,
                              std::string_view program_version) {
    if (!descriptor) return error("it is for another version of the program's interface");
    if (descriptor->interface_version != game::ORVANE_INTERFACE_VERSION)
        return error("it is for another version of the interface");
    if (descriptor->processor_model_size != game::ORVANE_PROCESSOR_MODEL_SIZE ||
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

std::string_view built_for(const game::LibraryDescriptor& descriptor) {
    return descriptor.built_for ? std::string_view(descriptor.built_for) : std::string_view();
}

const game::TranslatedEntry* empty_table() {
    static const game::TranslatedEntry terminator{};
    return &terminator;
}

std::size_t count_entries(const game::TranslatedEntry* table) {
    std::size_t count = 0;
    if (table) {
        while (table[count].function) ++count;
    }
    return count;
}

std::string functions_in_use(std::size_t count) {
    return format("%zu translated functions in use%s", count,
                  count == 0 ? ": every instruction is interpreted" : "");
}

}  // namespace orvane::runtime
