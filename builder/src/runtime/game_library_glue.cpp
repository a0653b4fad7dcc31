// The game library's side of the contract: the export the program calls, the descriptor with
// the table of translated functions, and the plumbing translated code shares (the host's
// callbacks, mode changes, the entries' flags after a reset).
#include "runtime/translated.h"

namespace translated {

const HostInterface* host = nullptr;
u32 tail_depth = 0;

// Written by the translator next to the translated functions.
extern const orvane::game::TranslatedEntry entries[];
extern const u32 entry_count;
extern const u32 function_count;
extern const char built_for[];
extern const char code_digest[];
extern const Target targets[];
extern const TranslatedFunction entry_functions[];

namespace {

// The last target found for each of a few code addresses: calls through tables of functions
// go to the same few places again and again.
struct Found {
    u32 address;
    u32 target;
};
constexpr u32 kSlots = 256;
constexpr u32 slot_of(u32 code_address) { return (code_address >> 2) & (kSlots - 1); }

// Every code address can be jumped to, so an empty slot holds one that belongs to the next
// slot: no look-up in this slot can ever match it.
struct Slots {
    Found slot[kSlots];
    constexpr Slots() : slot() {
        for (u32 i = 0; i < kSlots; ++i) slot[i] = {((i + 1) & (kSlots - 1)) << 2, 0};
    }
};
Slots found;

}  // namespace

TranslatedFunction usable_function(u32 code_address) {
    Found& cached = found.slot[slot_of(code_address)];
    if (cached.address == code_address && usable(targets[cached.target].function))
        return entry_functions[targets[cached.target].entry];
    u32 low = 0, high = entry_count;
    while (low < high) {
        u32 middle = (low + high) / 2;
        if (targets[middle].address < code_address) low = middle + 1;
        else high = middle;
    }
    for (; low < entry_count && targets[low].address == code_address; ++low) {
        if (usable(targets[low].function)) {
            cached = {code_address, low};
            return entry_functions[targets[low].entry];
        }
    }
    return nullptr;
}

u32 slow_read32(ProcessorModel* m, u32 cycles, u32 a) {
    m->pending_cycles += cycles;
    return host->read32(m, a);
}
u32 slow_read16(ProcessorModel* m, u32 cycles, u32 a) {
    m->pending_cycles += cycles;
    return host->read16(m, a);
}
u32 slow_read8(ProcessorModel* m, u32 cycles, u32 a) {
    m->pending_cycles += cycles;
    return host->read8(m, a);
}
void slow_write32(ProcessorModel* m, u32 cycles, u32 a, u32 v) {
    m->pending_cycles += cycles;
    host->write32(m, a, v);
}
void slow_write16(ProcessorModel* m, u32 cycles, u32 a, u32 v) {
    m->pending_cycles += cycles;
    host->write16(m, a, v);
}
void slow_write8(ProcessorModel* m, u32 cycles, u32 a, u32 v) {
    m->pending_cycles += cycles;
    host->write8(m, a, v);
}

void forget_verified(ProcessorModel* m) {
    for (u32 i = 0; i < function_count; ++i) verified[i] = 0;
    m->reset_marker = kSeenReset;
}

namespace {

int mode_slot(u32 mode_word) {
    switch (mode_word & 0x1F) {
        case 0x11: return orvane::game::ORVANE_SLOT_FIQ;
        case 0x12: return orvane::game::ORVANE_SLOT_IRQ;
        case 0x13: return orvane::game::ORVANE_SLOT_SUPERVISOR;
        case 0x17: return orvane::game::ORVANE_SLOT_ABORT;
        case 0x1B: return orvane::game::ORVANE_SLOT_UNDEFINED;
        default: return orvane::game::ORVANE_SLOT_USER;
    }
}

bool is_fiq(u32 mode_word) { return (mode_word & 0x1F) == 0x11; }

}  // namespace

void switch_mode(ProcessorModel* m, u32 mode_word) {
    int old_slot = mode_slot(m->mode);
    m->banked_r13[old_slot] = m->r[13];
    m->banked_r14[old_slot] = m->r[14];
    m->banked_spsr[old_slot] = m->spsr;
    bool was_fiq = is_fiq(m->mode);
    if (was_fiq != is_fiq(mode_word)) {
        u32* save = was_fiq ? m->r8_r12_fiq : m->r8_r12_other;
        const u32* take = was_fiq ? m->r8_r12_other : m->r8_r12_fiq;
        for (int i = 0; i < 5; ++i) {
            save[i] = m->r[8 + i];
            m->r[8 + i] = take[i];
        }
    }
    int new_slot = mode_slot(mode_word);
    m->r[13] = m->banked_r13[new_slot];
    m->r[14] = m->banked_r14[new_slot];
    m->spsr = m->banked_spsr[new_slot];
    m->mode = mode_word;
}

void write_cpsr(ProcessorModel* m, u32 cpsr) {
    m->n = (cpsr >> 31) & 1;
    m->z = (cpsr >> 30) & 1;
    m->c = (cpsr >> 29) & 1;
    m->v = (cpsr >> 28) & 1;
    m->q = (cpsr >> 27) & 1;
    switch_mode(m, cpsr & 0xDF);
}

}  // namespace translated

namespace {

const orvane::game::LibraryDescriptor descriptor = {
    orvane::game::ORVANE_INTERFACE_VERSION,     orvane::game::ORVANE_PROCESSOR_MODEL_SIZE,
    orvane::game::ORVANE_CALL_DEPTH_OFFSET,     orvane::game::ORVANE_TRANSLATED_ENTRY_SIZE,
    translated::built_for,                      translated::entries,
};

}  // namespace

#ifdef _WIN32
#define ORVANE_EXPORT extern "C" __declspec(dllexport)
#else
#define ORVANE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// A host interface of another layout gets no descriptor: its callbacks cannot be called.
ORVANE_EXPORT const orvane::game::LibraryDescriptor* orvane_game_library(
    const orvane::game::HostInterface* host) {
    if (!host || host->version != orvane::game::ORVANE_INTERFACE_VERSION ||
        host->size != orvane::game::ORVANE_HOST_INTERFACE_SIZE)
        return nullptr;
    translated::host = host;
    return &descriptor;
}

// What the library was translated from, "sha256:" and 64 hexadecimal digits: the digest of the
// ARM9 program followed by each overlay in the manifest's order as its id (u32, little-endian)
// and its bytes. The runtime checks translations against the program it runs, so a library
// made from another ROM of the same game would pass; the program compares this instead.
ORVANE_EXPORT const char* orvane_game_code_digest() { return translated::code_digest; }
