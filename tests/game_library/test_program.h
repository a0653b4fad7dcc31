// A small ARM guest program for the runtime's tests. The test game library holds hand-written
// translations of some of its functions, made the way the builder makes them; the tests run the
// same program with and without them and compare.
#pragma once

#include <cstdint>

namespace test_program {

// The code the hand-written test libraries say they were made from.
inline constexpr const char* kCodeDigest =
    "sha256:5e57c0de5e57c0de5e57c0de5e57c0de5e57c0de5e57c0de5e57c0de5e57c0de";

// The static program: 8 KiB at the start of main memory.
inline constexpr std::uint32_t kImageAddress = 0x02000000;
inline constexpr std::uint32_t kImageSize = 0x2000;

struct Function {
    std::uint32_t address;
    const std::uint32_t* words;
    std::uint32_t count;
    std::uint32_t size() const { return count * 4; }
};

// Calls kLeaf and returns r5 = its result + 1.
inline constexpr std::uint32_t kCallerWords[] = {
    0xE52DE004,  // str lr, [sp, #-4]!
    0xEB00003D,  // bl kLeaf
    0xE2805001,  // add r5, r0, #1
    0xE49DF004,  // ldr pc, [sp], #4
};
inline constexpr Function kCaller{0x02000000, kCallerWords, 4};

// Interpreted everywhere: returns 42 through LDMFD SP!, {..., PC}.
inline constexpr std::uint32_t kLeafWords[] = {
    0xE92D4010,  // stmfd sp!, {r4, lr}
    0xE3A0002A,  // mov r0, #42
    0xE8BD8010,  // ldmfd sp!, {r4, pc}
};
inline constexpr Function kLeaf{0x02000100, kLeafWords, 3};

// A saves its stack and return point in kJumpBuffer and calls B, B calls C, C calls D, and D
// jumps straight back to A's return point: r6 ends as 1 when B and C were left mid-way.
inline constexpr std::uint32_t kJumpBuffer = 0x02002000;
inline constexpr std::uint32_t kAWords[] = {
    0xE52DE004,  // str lr, [sp, #-4]!
    0xE3A06000,  // mov r6, #0
    0xE3A00402,  // mov r0, #0x02000000
    0xE3800A02,  // orr r0, r0, #0x2000
    0xE580D000,  // str sp, [r0]
    0xE28F1004,  // add r1, pc, #4        ; the return point after the BL
    0xE5801004,  // str r1, [r0, #4]
    0xEB000037,  // bl kB
    0xE2866001,  // add r6, r6, #1
    0xE49DF004,  // ldr pc, [sp], #4
};
inline constexpr Function kA{0x02000200, kAWords, 10};
inline constexpr std::uint32_t kAReturnPoint = 0x02000220;
inline constexpr std::uint32_t kBWords[] = {
    0xE52DE004,  // str lr, [sp, #-4]!
    0xEB00003D,  // bl kC
    0xE3866C01,  // orr r6, r6, #0x100
    0xE49DF004,  // ldr pc, [sp], #4
};
inline constexpr Function kB{0x02000300, kBWords, 4};
inline constexpr std::uint32_t kCWords[] = {
    0xE52DE004,  // str lr, [sp, #-4]!
    0xEB00003D,  // bl kD
    0xE3866C02,  // orr r6, r6, #0x200
    0xE49DF004,  // ldr pc, [sp], #4
};
inline constexpr Function kC{0x02000400, kCWords, 4};
inline constexpr std::uint32_t kDWords[] = {
    0xE3A00402,  // mov r0, #0x02000000
    0xE3800A02,  // orr r0, r0, #0x2000
    0xE890A000,  // ldmia r0, {sp, pc}
};
inline constexpr Function kD{0x02000500, kDWords, 3};

// Recursion r0 levels deep; r1 counts the returns.
inline constexpr std::uint32_t kRecurseWords[] = {
    0xE52DE004,  // str lr, [sp, #-4]!
    0xE3500000,  // cmp r0, #0
    0x0A000002,  // beq +0x18
    0xE2400001,  // sub r0, r0, #1
    0xEBFFFFFA,  // bl kRecurse
    0xE2811001,  // add r1, r1, #1
    0xE49DF004,  // ldr pc, [sp], #4
};
inline constexpr Function kRecurse{0x02000600, kRecurseWords, 7};
inline constexpr std::uint32_t kRecurseReturnPoint = 0x02000614;

// Counts r0 down, going round through an indirect jump to r3 (= kJumpLoop).
inline constexpr std::uint32_t kJumpLoopWords[] = {
    0xE2500001,  // subs r0, r0, #1
    0x01A0F00E,  // moveq pc, lr
    0xE1A0F003,  // mov pc, r3
};
inline constexpr Function kJumpLoop{0x02000700, kJumpLoopWords, 3};

// Counts r0 down, with a software interrupt 0x10 each time round.
inline constexpr std::uint32_t kSwiLoopWords[] = {
    0xE2500001,  // subs r0, r0, #1
    0x01A0F00E,  // moveq pc, lr
    0xEF100000,  // swi 0x10 (the number in bits 16-23, as the BIOS reads it)
    0xEAFFFFFB,  // b kSwiLoop
};
inline constexpr Function kSwiLoop{0x02000800, kSwiLoopWords, 4};
inline constexpr std::uint32_t kSwiLoopReturn = 0x0200080C;

// Counts r0 down in a tight loop.
inline constexpr std::uint32_t kCountDownWords[] = {
    0xE2500001,  // subs r0, r0, #1
    0x1AFFFFFD,  // bne kCountDown
    0xE12FFF1E,  // bx lr
};
inline constexpr Function kCountDown{0x02000900, kCountDownWords, 3};

// Copies the autoload block at kAutoloadSource into fast code memory, then calls it.
inline constexpr std::uint32_t kFastCode = 0x01FF8000;
inline constexpr std::uint32_t kAutoloadSource = 0x02001800;
inline constexpr std::uint32_t kAutoloadMainWords[] = {
    0xE52DE004,  // str lr, [sp, #-4]!
    0xE3A01402,  // mov r1, #0x02000000
    0xE3811B06,  // orr r1, r1, #0x1800
    0xE3A02402,  // mov r2, #0x02000000
    0xE2422902,  // sub r2, r2, #0x8000
    0xE4913004,  // ldr r3, [r1], #4
    0xE4823004,  // str r3, [r2], #4
    0xE4913004,  // ldr r3, [r1], #4
    0xE4823004,  // str r3, [r2], #4
    0xE3A02402,  // mov r2, #0x02000000
    0xE2422902,  // sub r2, r2, #0x8000
    0xE12FFF32,  // blx r2
    0xE2804001,  // add r4, r0, #1
    0xE49DF004,  // ldr pc, [sp], #4
};
inline constexpr Function kAutoloadMain{0x02000A00, kAutoloadMainWords, 14};
inline constexpr std::uint32_t kFastCodeWords[] = {
    0xE3A00007,  // mov r0, #7
    0xE12FFF1E,  // bx lr
};
inline constexpr Function kFastCodeBlock{kAutoloadSource, kFastCodeWords, 2};

// Software interrupt 0x11 (the tests' system triples r0), then r0 + 1.
inline constexpr std::uint32_t kSwiCallWords[] = {
    0xE52DE004,  // str lr, [sp, #-4]!
    0xEF110000,  // swi 0x11
    0xE2800001,  // add r0, r0, #1
    0xE49DF004,  // ldr pc, [sp], #4
};
inline constexpr Function kSwiCall{0x02000B00, kSwiCallWords, 4};

// Interpreted everywhere: branches (not calls) into kJumpLoop with r0 = 5.
inline constexpr std::uint32_t kJumpInWords[] = {
    0xE3A03402,  // mov r3, #0x02000000
    0xE3833C07,  // orr r3, r3, #0x700
    0xE3A00005,  // mov r0, #5
    0xEAFFFEBB,  // b kJumpLoop
};
inline constexpr Function kJumpIn{0x02000C00, kJumpInWords, 4};

inline constexpr Function kStaticFunctions[] = {
    kCaller,
    kLeaf,
    kA,
    kB,
    kC,
    kD,
    kRecurse,
    kJumpLoop,
    kSwiLoop,
    kCountDown,
    kAutoloadMain,
    kFastCodeBlock,
    kSwiCall,
    kJumpIn,
};

// Two overlays loaded at one address: each returns its number in r0.
inline constexpr std::uint32_t kOverlayAddress = 0x02100000;
inline constexpr std::uint32_t kOverlay3Words[] = {0xE3A00003, 0xE12FFF1E};
inline constexpr std::uint32_t kOverlay4Words[] = {0xE3A00004, 0xE12FFF1E};

// The console's BIOS interrupt entry, interpreted: acknowledges through IF, counts in r9.
inline constexpr std::uint32_t kAcknowledge = 0x04000214;
inline constexpr std::uint32_t kIrqHandler = 0xFFFF0018;
inline constexpr std::uint32_t kIrqHandlerWords[] = {
    0xE92D4001,  // stmfd sp!, {r0, lr}
    0xE3A00301,  // mov r0, #0x04000000
    0xE5800214,  // str r0, [r0, #0x214]
    0xE2899001,  // add r9, r9, #1
    0xE8BD4001,  // ldmfd sp!, {r0, lr}
    0xE25EF004,  // subs pc, lr, #4
};

}  // namespace test_program
