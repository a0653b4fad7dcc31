// A game library written by hand: translations of the test program's functions, made the way
// the builder makes them (registers in the processor model, one cycle per guest instruction,
// guest calls through call records), and the library's export.
#include <cstdint>

#include "game/contract.h"
#include "orvane_version.h"
#include "test_program.h"

using namespace orvane::game;
using namespace test_program;

namespace {

const HostInterface* host = nullptr;

// How often each translation ran, by entry: the tests ask through orvane_test_runs.
enum Counter {
    kRunCaller,
    kRunA,
    kRunB,
    kRunC,
    kRunD,
    kRunRecurse,
    kRunJumpLoop,
    kRunSwiLoop,
    kRunCountDown,
    kRunSwiCall,
    kRunFastCode,
    kRunOverlay3,
    kRunOverlay4,
    kRunCount
};
std::uint64_t runs[kRunCount];

void cycles(ProcessorModel* m, std::uint32_t count) {
    m->pending_cycles += count;
}

void push(ProcessorModel* m, std::uint32_t value) {
    m->r[13] -= 4;
    host->write32(m, m->r[13], value);
}

std::uint32_t pop(ProcessorModel* m) {
    std::uint32_t value = host->read32(m, m->r[13]);
    m->r[13] += 4;
    return value;
}

// Flags of a - b, as CMP and SUBS set them.
void set_subtract_flags(ProcessorModel* m, std::uint32_t a, std::uint32_t b) {
    std::uint32_t result = a - b;
    m->n = result >> 31;
    m->z = result == 0;
    m->c = a >= b;
    m->v = ((a ^ b) & (a ^ result)) >> 31;
}

// A guest call (BL): true when the caller must return at once.
bool guest_call(ProcessorModel* m, std::uint32_t target, std::uint32_t return_address) {
    m->r[14] = return_address;
    if (m->depth < ORVANE_CALL_RECORDS) m->calls[m->depth] = CallRecord{return_address, m->r[13]};
    ++m->depth;
    host->enter(m, target);
    --m->depth;
    return (m->let_go != 0 || m->next != return_address) && host->returned(m);
}

void t_caller(ProcessorModel* m) {
    ++runs[kRunCaller];
    push(m, m->r[14]);
    cycles(m, 2);
    if (guest_call(m, kLeaf.address, kCaller.address + 8)) return;
    m->r[5] = m->r[0] + 1;
    m->next = pop(m);
    cycles(m, 2);
}

void t_a(ProcessorModel* m) {
    ++runs[kRunA];
    push(m, m->r[14]);
    m->r[6] = 0;
    m->r[0] = kJumpBuffer;
    host->write32(m, m->r[0], m->r[13]);
    m->r[1] = kAReturnPoint;
    host->write32(m, m->r[0] + 4, m->r[1]);
    cycles(m, 8);
    if (guest_call(m, kB.address, kAReturnPoint)) return;
    m->r[6] += 1;
    m->next = pop(m);
    cycles(m, 2);
}

// B and C call the next function, then mark r6: a mark means they were not left mid-way.
void call_then_mark(ProcessorModel* m, Counter run, const test_program::Function& self,
                    std::uint32_t callee, std::uint32_t mark) {
    ++runs[run];
    push(m, m->r[14]);
    cycles(m, 2);
    if (guest_call(m, callee, self.address + 8)) return;
    m->r[6] |= mark;
    m->next = pop(m);
    cycles(m, 2);
}

void t_b(ProcessorModel* m) {
    call_then_mark(m, kRunB, kB, kC.address, 0x100);
}
void t_c(ProcessorModel* m) {
    call_then_mark(m, kRunC, kC, kD.address, 0x200);
}

// LDMIA r0, {sp, pc} is no return the translation can see: it jumps.
void t_d(ProcessorModel* m) {
    ++runs[kRunD];
    m->r[0] = kJumpBuffer;
    cycles(m, 3);
    std::uint32_t sp = host->read32(m, m->r[0]);
    std::uint32_t pc = host->read32(m, m->r[0] + 4);
    m->r[13] = sp;
    host->jump(m, pc);
}

void t_recurse(ProcessorModel* m) {
    ++runs[kRunRecurse];
    push(m, m->r[14]);
    set_subtract_flags(m, m->r[0], 0);
    cycles(m, 3);
    if (m->z) {
        m->next = pop(m);
        cycles(m, 1);
        return;
    }
    m->r[0] -= 1;
    cycles(m, 2);
    if (guest_call(m, kRecurse.address, kRecurseReturnPoint)) return;
    m->r[1] += 1;
    m->next = pop(m);
    cycles(m, 2);
}

void t_jump_loop(ProcessorModel* m) {
    ++runs[kRunJumpLoop];
    set_subtract_flags(m, m->r[0], 1);
    m->r[0] -= 1;
    cycles(m, 2);
    if (m->z) {
        m->next = m->r[14];
        return;
    }
    cycles(m, 1);
    host->jump(m, m->r[3] & ~3u);
}

void t_swi_loop(ProcessorModel* m) {
    ++runs[kRunSwiLoop];
    while (true) {
        set_subtract_flags(m, m->r[0], 1);
        m->r[0] -= 1;
        cycles(m, 2);
        if (m->z) {
            m->next = m->r[14];
            return;
        }
        // A software interrupt the runtime serves counts no cycle.
        if (host->swi(m, 0x10, kSwiLoopReturn)) return;
        cycles(m, 1);
        if (host->interrupt_poll(m, kSwiLoop.address)) return;
    }
}

void t_count_down(ProcessorModel* m) {
    ++runs[kRunCountDown];
    while (true) {
        set_subtract_flags(m, m->r[0], 1);
        m->r[0] -= 1;
        cycles(m, 2);
        if (m->z) break;
        if (host->interrupt_poll(m, kCountDown.address)) return;
    }
    cycles(m, 1);
    m->next = m->r[14];
}

void t_swi_call(ProcessorModel* m) {
    ++runs[kRunSwiCall];
    push(m, m->r[14]);
    cycles(m, 1);
    if (host->swi(m, 0x11, kSwiCall.address + 8)) return;
    m->r[0] += 1;
    m->next = pop(m);
    cycles(m, 2);
}

void t_fast_code(ProcessorModel* m) {
    ++runs[kRunFastCode];
    m->r[0] = 7;
    m->next = m->r[14];
    cycles(m, 2);
}

void t_overlay3(ProcessorModel* m) {
    ++runs[kRunOverlay3];
    m->r[0] = 3;
    m->next = m->r[14];
    cycles(m, 2);
}

void t_overlay4(ProcessorModel* m) {
    ++runs[kRunOverlay4];
    m->r[0] = 4;
    m->next = m->r[14];
    cycles(m, 2);
}

const CodeRange kCallerRange[] = {{kCaller.address, kCaller.size()}};
const CodeRange kARange[] = {{kA.address, kA.size()}};
const CodeRange kBRange[] = {{kB.address, kB.size()}};
const CodeRange kCRange[] = {{kC.address, kC.size()}};
const CodeRange kDRange[] = {{kD.address, kD.size()}};
const CodeRange kRecurseRange[] = {{kRecurse.address, kRecurse.size()}};
// The loop's two parts as two ranges, the way a function split by data looks.
const CodeRange kJumpLoopRanges[] = {{kJumpLoop.address, 8}, {kJumpLoop.address + 8, 4}};
const CodeRange kSwiLoopRange[] = {{kSwiLoop.address, kSwiLoop.size()}};
const CodeRange kCountDownRange[] = {{kCountDown.address, kCountDown.size()}};
const CodeRange kSwiCallRange[] = {{kSwiCall.address, kSwiCall.size()}};
const CodeRange kFastCodeRange[] = {{kFastCode, 8}};
const CodeRange kOverlayRange[] = {{kOverlayAddress, 8}};

std::uint8_t stale[kRunCount];

// One entry: what it translates and which run counter and stale flag it has.
TranslatedEntry entry(std::uint32_t address, TranslatedFunction function, std::int32_t overlay,
                      const CodeRange* ranges, std::uint32_t range_count, Counter run) {
    return TranslatedEntry{address, 0, function, overlay, 0, ranges, range_count, 0, &stale[run]};
}

// Not in address order: the runtime sorts, keeping the table's order for equal addresses.
// CountDown has no stale flag, which the contract allows.
const Counter kRunOf[] = {
    kRunRecurse,  kRunOverlay3, kRunCaller,  kRunA,         kRunB,       kRunC,        kRunD,
    kRunFastCode, kRunJumpLoop, kRunSwiLoop, kRunCountDown, kRunSwiCall, kRunOverlay4,
};
const TranslatedEntry kTable[] = {
    entry(kRecurse.address, t_recurse, ORVANE_STATIC_PROGRAM, kRecurseRange, 1, kRunRecurse),
    entry(kOverlayAddress, t_overlay3, 3, kOverlayRange, 1, kRunOverlay3),
    entry(kCaller.address, t_caller, ORVANE_STATIC_PROGRAM, kCallerRange, 1, kRunCaller),
    entry(kA.address, t_a, ORVANE_STATIC_PROGRAM, kARange, 1, kRunA),
    entry(kB.address, t_b, ORVANE_STATIC_PROGRAM, kBRange, 1, kRunB),
    entry(kC.address, t_c, ORVANE_STATIC_PROGRAM, kCRange, 1, kRunC),
    entry(kD.address, t_d, ORVANE_STATIC_PROGRAM, kDRange, 1, kRunD),
    entry(kFastCode, t_fast_code, ORVANE_STATIC_PROGRAM, kFastCodeRange, 1, kRunFastCode),
    entry(kJumpLoop.address, t_jump_loop, ORVANE_STATIC_PROGRAM, kJumpLoopRanges, 2, kRunJumpLoop),
    entry(kSwiLoop.address, t_swi_loop, ORVANE_STATIC_PROGRAM, kSwiLoopRange, 1, kRunSwiLoop),
    TranslatedEntry{kCountDown.address, 0, t_count_down, ORVANE_STATIC_PROGRAM, 0, kCountDownRange,
                    1, 0, nullptr},
    entry(kSwiCall.address, t_swi_call, ORVANE_STATIC_PROGRAM, kSwiCallRange, 1, kRunSwiCall),
    entry(kOverlayAddress, t_overlay4, 4, kOverlayRange, 1, kRunOverlay4),
    TranslatedEntry{},
};

const LibraryDescriptor kDescriptor = {
    ORVANE_INTERFACE_VERSION, ORVANE_PROCESSOR_MODEL_SIZE,
    ORVANE_CALL_DEPTH_OFFSET, ORVANE_TRANSLATED_ENTRY_SIZE,
    ORVANE_VERSION,           kTable,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LibraryDescriptor* orvane_game_library(
    const HostInterface* host_interface) {
    host = host_interface;
    return &kDescriptor;
}

extern "C" __attribute__((visibility("default"))) const char* orvane_game_code_digest() {
    return test_program::kCodeDigest;
}

// How often the translation at the address (of the overlay, -1 for the static program) ran.
extern "C" __attribute__((visibility("default"))) std::uint64_t orvane_test_runs(
    std::uint32_t address, std::int32_t overlay) {
    for (int i = 0; kTable[i].function; ++i) {
        if (kTable[i].address == address && kTable[i].overlay == overlay) return runs[kRunOf[i]];
    }
    return 0;
}
