// What translated code shares: the host's callbacks, the entries' flags, and the small operations
// of the ARM9 core with the interpreter's semantics (alignment of loads and stores, the barrel
// shifter and the adder from the interpreter's header, mode changes).
#pragma once

#include <cstdint>
#include <cstring>

#include "game/contract.h"
#include "runtime/arm/alu.h"

// The look into the page tables goes into every translated function however large it is;
// the callbacks behind it stay out of the way.
#if defined(__GNUC__) || defined(__clang__)
#define ORVANE_INLINE inline __attribute__((always_inline))
#define ORVANE_COLD __attribute__((cold, noinline))
#else
#define ORVANE_INLINE inline
#define ORVANE_COLD
#endif

namespace translated {

using orvane::game::CallRecord;
using orvane::game::HostInterface;
using orvane::game::ProcessorModel;
// The barrel shifter and the adder are the interpreter's own.
using orvane::runtime::arm::add_with_carry;
using orvane::runtime::arm::shift_by_register;
using orvane::runtime::arm::Shifted;
using orvane::runtime::arm::Sum;
using u8 = std::uint8_t;
using u32 = std::uint32_t;
using s32 = std::int32_t;
using u64 = std::uint64_t;
using s64 = std::int64_t;

extern const HostInterface* host;
// By function: set by the runtime when a range of one of the function's entries was written,
// cleared when it accepts one of them (they share the ranges).
extern u8 stale[];
// By function: the runtime accepted one of its entries since the processor model was last
// reset, so that its code may be called directly while it is not stale.
extern u8 verified[];

using orvane::game::TranslatedFunction;

// Native levels of direct calls between translated functions, at most: deeper calls go
// through the runtime, which lets levels go.
inline constexpr u32 kDirectCallDepth = 1000;
// Jumps from one translation straight into another, nested at most this deep: a chain of them
// that never returns goes back to the runtime's dispatch now and then.
inline constexpr u32 kTailDepth = 64;
extern u32 tail_depth;
// Translated code hands in its cycles and looks for interrupts at least this often on loops.
inline constexpr u32 kPollCycles = 256;
// Loops that only load show the runtime their registers every this many passes (a power of 2),
// so that it may skip the passes of a wait (HostInterface::spin). Short loops that are no wait
// (a division's, a search's) mostly end before their first look.
inline constexpr u32 kSpinLook = 16;
// The word at 0xC4 of the processor model once the library has seen the model's last reset.
inline constexpr u32 kSeenReset = 0x4F56474C;

void forget_verified(ProcessorModel* m);

// The runtime entered an entry of function `index`: it was accepted for the memory as it is now.
inline void entered(ProcessorModel* m, u32 index) {
    if (m->reset_marker != kSeenReset) [[unlikely]] forget_verified(m);
    verified[index] = 1;
}

inline bool usable(u32 index) { return verified[index] && !stale[index]; }

// The translation at a code address that may run now, or null.
TranslatedFunction usable_function(u32 code_address);

// Whether a jump to the code address goes back to a call on the records (the runtime's search:
// from the top, the return address and r13 both equal).
inline bool returns_to_call(const ProcessorModel* m, u32 code_address) {
    const u32 stored = orvane::game::ORVANE_CALL_RECORDS;
    u32 top = m->depth < stored ? m->depth : stored;
    while (top-- > 0) {
        if (m->calls[top].return_address == code_address && m->calls[top].r13 == m->r[13])
            return true;
    }
    return false;
}

// The translation a computed jump may enter directly, or null. A jump back to a call on the
// records goes through the runtime, which unwinds the calls in between (a longjmp, a return
// through another register) instead of nesting the caller's code inside them.
inline TranslatedFunction jump_function(const ProcessorModel* m, u32 code_address) {
    return returns_to_call(m, code_address) ? nullptr : usable_function(code_address);
}

// An entry's code address, with the entry and the function it enters, in code address order.
struct Target {
    u32 address;
    u32 entry;
    u32 function;
};

// The adder's two most common forms, with add_with_carry's results, in 32-bit arithmetic that
// compilers turn into one compare or add and its flags: a + b, and a - b (a + ~b + 1, whose
// carry means no borrow).
inline Sum add_of(u32 a, u32 b) {
    u32 value = a + b;
    return {value, value < a ? 1u : 0u, (~(a ^ b) & (a ^ value)) >> 31};
}
inline Sum subtract_of(u32 a, u32 b) {
    u32 value = a - b;
    return {value, a >= b ? 1u : 0u, ((a ^ b) & (a ^ value)) >> 31};
}

inline u32 ror(u32 value, u32 amount) {
    amount &= 31;
    return amount ? (value >> amount) | (value << (32 - amount)) : value;
}

// The cycles a translated function counted and the model has not seen yet: kept in a register,
// handed in before every callback and native call that could observe them, and on every way
// out of the function.
//
// It also knows when the next back edge must poll. A wanted interrupt, a stop and a write into
// the function's own code all come from the host's side, inside a callback or a native call
// (a store in place never reaches a page with translated code), so `look` after each of them
// reads the model once, and loops test a register instead of the model on every pass.
inline constexpr u8 kNeverStale = 0;
struct Cycles {
    ProcessorModel* m;
    const u8* own_stale;
    u32 count = 0;
    u32 due_at = 0;  // the count at which a back edge polls
    u32 written = 0;  // the function's code was written: it leaves at the next check
    // The model's page tables, held in registers: a store in place may alias the model as far
    // as the compiler knows, and would otherwise make every access load the table's address
    // again. Only the host's side changes them, so `look` takes them again.
    u8* const* read_pages = nullptr;
    u8* const* write_pages = nullptr;

    explicit Cycles(ProcessorModel* model, const u8* stale_flag = &kNeverStale)
        : m(model), own_stale(stale_flag) {
        look();
    }
    Cycles(const Cycles&) = delete;
    Cycles& operator=(const Cycles&) = delete;
    ~Cycles() { m->pending_cycles += count; }
    void hand_in() {
        m->pending_cycles += count;
        count = 0;
    }
    // The count for a callee that hands it in itself.
    u32 take() {
        u32 taken = count;
        count = 0;
        return taken;
    }
    // After a callback or a native call: polls at once when something wants it, otherwise when
    // the cycles not handed in reach kPollCycles (the model's pending count among them).
    void look();
};

// --- memory, aligned the way the interpreter aligns ---
// Plain pages are read and written in place; every other access (I/O, video memory, unmapped
// addresses, stores that may reach translated code) takes the host's callback. The address
// only ever picks a table entry and an offset inside its 4 KiB page.

ORVANE_INLINE u8* page_of(u8* const* table, u32 a) {
    u32 page = a >> orvane::game::ORVANE_PAGE_SHIFT;
    return page < orvane::game::ORVANE_FAST_PAGES ? table[page] : nullptr;
}
ORVANE_INLINE u32 in_page(u32 a) { return a & (orvane::game::ORVANE_PAGE_SIZE - 1); }
template <class T>
ORVANE_INLINE T plain_load(const u8* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}
template <class T>
ORVANE_INLINE void plain_store(u8* p, T value) {
    std::memcpy(p, &value, sizeof value);
}

// The callbacks, kept out of line: translated functions inline only the look into the tables.
// Each hands in the cycles it is given first; the caller's count stays in a register.
ORVANE_COLD u32 slow_read32(ProcessorModel* m, u32 cycles, u32 a);
ORVANE_COLD u32 slow_read16(ProcessorModel* m, u32 cycles, u32 a);
ORVANE_COLD u32 slow_read8(ProcessorModel* m, u32 cycles, u32 a);
ORVANE_COLD void slow_write32(ProcessorModel* m, u32 cycles, u32 a, u32 v);
ORVANE_COLD void slow_write16(ProcessorModel* m, u32 cycles, u32 a, u32 v);
ORVANE_COLD void slow_write8(ProcessorModel* m, u32 cycles, u32 a, u32 v);

ORVANE_INLINE u32 load32_aligned(ProcessorModel* m, Cycles& cyc, u32 a) {
    if (const u8* p = page_of(cyc.read_pages, a)) [[likely]]
        return plain_load<u32>(p + in_page(a & ~3u));
    u32 value = slow_read32(m, cyc.take(), a & ~3u);
    cyc.look();
    return value;
}
ORVANE_INLINE u32 load32(ProcessorModel* m, Cycles& cyc, u32 a) {
    return ror(load32_aligned(m, cyc, a), (a & 3) * 8);
}
ORVANE_INLINE u32 load16_aligned(ProcessorModel* m, Cycles& cyc, u32 a) {
    if (const u8* p = page_of(cyc.read_pages, a)) [[likely]]
        return plain_load<std::uint16_t>(p + in_page(a & ~1u));
    u32 value = slow_read16(m, cyc.take(), a & ~1u);
    cyc.look();
    return value;
}
ORVANE_INLINE u32 load16(ProcessorModel* m, Cycles& cyc, u32 a) {
    return ror(load16_aligned(m, cyc, a), (a & 1) * 8);
}
ORVANE_INLINE u32 load8(ProcessorModel* m, Cycles& cyc, u32 a) {
    if (const u8* p = page_of(cyc.read_pages, a)) [[likely]] return p[in_page(a)];
    u32 value = slow_read8(m, cyc.take(), a);
    cyc.look();
    return value;
}
ORVANE_INLINE u32 load_signed8(ProcessorModel* m, Cycles& cyc, u32 a) {
    return static_cast<u32>(static_cast<s32>(static_cast<std::int8_t>(load8(m, cyc, a))));
}
ORVANE_INLINE u32 load_signed16(ProcessorModel* m, Cycles& cyc, u32 a) {
    if (a & 1) return load_signed8(m, cyc, a);
    return static_cast<u32>(
        static_cast<s32>(static_cast<std::int16_t>(load16_aligned(m, cyc, a))));
}
ORVANE_INLINE void store32(ProcessorModel* m, Cycles& cyc, u32 a, u32 v) {
    if (u8* p = page_of(cyc.write_pages, a)) [[likely]]
        return plain_store<u32>(p + in_page(a & ~3u), v);
    slow_write32(m, cyc.take(), a & ~3u, v);
    cyc.look();
}
ORVANE_INLINE void store16(ProcessorModel* m, Cycles& cyc, u32 a, u32 v) {
    if (u8* p = page_of(cyc.write_pages, a)) [[likely]]
        return plain_store<std::uint16_t>(p + in_page(a & ~1u), static_cast<std::uint16_t>(v));
    slow_write16(m, cyc.take(), a & ~1u, v & 0xFFFF);
    cyc.look();
}
ORVANE_INLINE void store8(ProcessorModel* m, Cycles& cyc, u32 a, u32 v) {
    if (u8* p = page_of(cyc.write_pages, a)) [[likely]] {
        p[in_page(a)] = static_cast<u8>(v);
        return;
    }
    slow_write8(m, cyc.take(), a, v & 0xFF);
    cyc.look();
}

// --- saturating arithmetic; the Q flag is sticky ---

inline u32 saturate(ProcessorModel* m, s64 value) {
    if (value > INT32_MAX) {
        m->q = 1;
        return static_cast<u32>(INT32_MAX);
    }
    if (value < INT32_MIN) {
        m->q = 1;
        return static_cast<u32>(INT32_MIN);
    }
    return static_cast<u32>(value);
}
inline u32 add_setting_q(ProcessorModel* m, u32 a, u32 b) {
    u32 sum = a + b;
    if ((~(a ^ b) & (a ^ sum)) >> 31) m->q = 1;
    return sum;
}
inline u32 count_leading_zeros(u32 value) { return value ? static_cast<u32>(__builtin_clz(value)) : 32; }

// --- processor state ---

inline bool has_spsr(const ProcessorModel* m) {
    switch (m->mode & 0x1F) {
        case 0x11: case 0x12: case 0x13: case 0x17: case 0x1B: return true;
        default: return false;
    }
}
// The CPSR as the model holds it (flags, Q, mode word) with the given Thumb bit.
inline u32 cpsr_of(const ProcessorModel* m, u32 thumb) {
    return (u32(m->n & 1) << 31) | (u32(m->z & 1) << 30) | (u32(m->c & 1) << 29) |
           (u32(m->v & 1) << 28) | (u32(m->q & 1) << 27) | (m->mode & 0xDF) | (thumb << 5);
}
// Banks r13, r14, the SPSR and (for FIQ mode) r8-r12 as a mode change does.
void switch_mode(ProcessorModel* m, u32 mode_word);
// Writes the flags, Q and the mode word of a CPSR value; the Thumb bit is the caller's.
void write_cpsr(ProcessorModel* m, u32 cpsr);

// --- calls ---

inline void push_record(ProcessorModel* m, u32 return_address) {
    if (m->depth < orvane::game::ORVANE_CALL_RECORDS)
        m->calls[m->depth] = CallRecord{return_address, m->r[13]};
    ++m->depth;
}
// After a call came back: whether it came back to where it was expected.
inline bool came_back(const ProcessorModel* m, u32 return_address) {
    return (m->let_go | (m->next ^ return_address)) == 0;
}
// Loops test this on every pass. The callbacks hand in the cycles, so a loop whose accesses all
// take them never builds up kPollCycles: their `look` sees the stop byte and ends it.
inline bool poll_due(const ProcessorModel*, const Cycles& cyc) { return cyc.count >= cyc.due_at; }

inline void Cycles::look() {
    read_pages = m->read_pages;
    write_pages = m->write_pages;
    u32 pending = m->pending_cycles < kPollCycles ? m->pending_cycles : kPollCycles;
    written = *own_stale;
    due_at = (m->interrupt_pending | m->stopping | written) ? 0 : kPollCycles - pending;
}
inline bool irq_wanted(const ProcessorModel* m) {
    return m->interrupt_pending && !(m->mode & 0x80);
}

}  // namespace translated
