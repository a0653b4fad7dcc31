// Game libraries that are to be refused or that translate nothing, one per variant.
#include "game/contract.h"
#include "orvane_version.h"
#include "test_program.h"

using namespace orvane::game;

namespace {

[[maybe_unused]] void nothing(ProcessorModel* model) {
    model->next = model->r[14];
}

const CodeRange kRange[] = {{0x02000000, 4}};
const TranslatedEntry kTable[] = {
#ifndef TEST_GAME_EMPTY
    {0x02000000, 0, nothing, ORVANE_STATIC_PROGRAM, 0, kRange, 1, 0, nullptr},
#endif
    {},
};

#ifdef TEST_GAME_OTHER_INTERFACE
// An interface version the program does not know and no table: the version is reported.
const LibraryDescriptor kDescriptor = {5,
                                       ORVANE_PROCESSOR_MODEL_SIZE,
                                       ORVANE_CALL_DEPTH_OFFSET,
                                       ORVANE_TRANSLATED_ENTRY_SIZE,
                                       ORVANE_VERSION,
                                       nullptr};
#elif defined(TEST_GAME_VERSION_2)
// Built before the page tables: its model ends at the pending cycles.
const LibraryDescriptor kDescriptor = {ORVANE_INTERFACE_VERSION_2,
                                       ORVANE_PROCESSOR_MODEL_SIZE_2,
                                       ORVANE_CALL_DEPTH_OFFSET,
                                       ORVANE_TRANSLATED_ENTRY_SIZE,
                                       ORVANE_VERSION,
                                       kTable};
#elif defined(TEST_GAME_VERSION_3)
// Built before the spin callback: the model as now, a host interface that ends before it.
const LibraryDescriptor kDescriptor = {ORVANE_INTERFACE_VERSION_3,
                                       ORVANE_PROCESSOR_MODEL_SIZE,
                                       ORVANE_CALL_DEPTH_OFFSET,
                                       ORVANE_TRANSLATED_ENTRY_SIZE,
                                       ORVANE_VERSION,
                                       kTable};
#else
const LibraryDescriptor kDescriptor = {ORVANE_INTERFACE_VERSION, ORVANE_PROCESSOR_MODEL_SIZE,
                                       ORVANE_CALL_DEPTH_OFFSET, ORVANE_TRANSLATED_ENTRY_SIZE,
                                       ORVANE_VERSION,           kTable};
#endif

}  // namespace

#ifdef TEST_GAME_NO_EXPORT
#define EXPORT_NAME orvane_game_library_of_another_kind
#else
#define EXPORT_NAME orvane_game_library
#endif

extern "C" __attribute__((visibility("default"))) const LibraryDescriptor* EXPORT_NAME(
    [[maybe_unused]] const HostInterface* host) {
#ifdef TEST_GAME_VERSION_2
    // As that glue did: another host interface's callbacks cannot be called.
    if (!host || host->version != ORVANE_INTERFACE_VERSION_2) return nullptr;
#elif defined(TEST_GAME_VERSION_3)
    if (!host || host->version != ORVANE_INTERFACE_VERSION_3 ||
        host->size != ORVANE_HOST_INTERFACE_SIZE_3)
        return nullptr;
#endif
    return &kDescriptor;
}

// An older builder's library names no code; a damaged one names it wrongly.
#ifndef TEST_GAME_NO_DIGEST
extern "C" __attribute__((visibility("default"))) const char* orvane_game_code_digest() {
#ifdef TEST_GAME_BAD_DIGEST
    return "sha256:5e57c0de";
#else
    return test_program::kCodeDigest;
#endif
}
#endif
