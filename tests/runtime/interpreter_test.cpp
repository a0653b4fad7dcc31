// The interpreter's interface and the behaviours that go beyond one instruction's result: the
// prefetch queue, banking and the exchange record, exceptions, the coprocessor callbacks, the
// decode tables, and robustness against any instruction word.
#include "runtime/arm/interpreter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "interpreter_test_machine.h"
#include "runtime/arm/decode.h"

namespace orvane::runtime {
namespace {

using u32 = std::uint32_t;
using testing::ArmTestMachine;

// Test code starts at the machine's RAM base. Addresses below 0x20 are the exception vectors in
// low memory.
constexpr u32 kCode = 0x02000000;
// This is the CPSR T bit, so 0x1F is System mode in ARM state and 0x3F is the same mode in Thumb.
constexpr u32 kThumbBit = 0x20;

// Writes each word at the next word address after at, and the caller keeps at aligned.
void put_arm(ArmTestMachine& m, std::initializer_list<u32> words, u32 at = kCode) {
    for (u32 w : words) {
        m.put32(at, w);
        at += 4;
    }
}
// Writes each value as a halfword at consecutive 2-byte addresses. put16 stores only the low 16
// bits of each.
void put_thumb(ArmTestMachine& m, std::initializer_list<u32> halves, u32 at = kCode) {
    for (u32 h : halves) {
        m.put16(at, h);
        at += 2;
    }
}

// The fixture's full callback set yields an interpreter whose CPSR is 0x1F: System mode, flags
// clear, ARM state. A set with only read32 filled is refused with a null pointer.
TEST(Interpreter, CreationNeedsEveryCallbackAndStartsInSystemMode) {
    ArmTestMachine machine;
    ASSERT_NE(machine.cpu, nullptr);
    EXPECT_EQ(machine.cpsr(), 0x1Fu);

    InterpreterCallbacks incomplete;
    incomplete.read32 = [](void*, u32) { return 0u; };
    EXPECT_EQ(Interpreter::create(incomplete), nullptr);
}

// --- prefetch ---

TEST(Interpreter, StoreIntoTheNextTwoInstructionsTakesEffectOnlyFromTheThird) {
    // str r1, [r0]; mov r2, #1; mov r2, #2; mov r2, #3
    for (u32 offset : {4u, 8u, 12u}) {
        // Each offset gets a fresh machine, so earlier stores do not carry over.
        ArmTestMachine m;
        put_arm(m, {0xE5801000, 0xE3A02001, 0xE3A02002, 0xE3A02003});
        m.start(kCode);
        m.set_reg(0, kCode + offset);
        m.set_reg(1, 0xE3A020FF);  // mov r2, #255
        m.cpu->step();
        // Trace: at +4 and +8 the store hits instructions already fetched, so the steps there
        // still run the old movs and leave r2 at 1 and then 2. At +12 the instruction is read
        // after the store, which gives 0xFF.
        u32 expected[] = {1, 2, 0xFF};
        // offset / 4 steps run up to and including the instruction at the stored address.
        for (u32 i = 0; i < offset / 4; ++i) m.cpu->step();
        EXPECT_EQ(m.reg(2), expected[offset / 4 - 1]) << "store at +" << offset;
    }
}

TEST(Interpreter, ThumbStoreIntoTheNextTwoInstructionsTakesEffectOnlyFromTheThird) {
    // str r1, [r0]; movs r2, #1; movs r2, #2; movs r2, #3
    for (u32 offset : {2u, 4u, 6u}) {
        ArmTestMachine m;
        put_thumb(m, {0x6001, 0x2201, 0x2202, 0x2203});
        m.start(kCode, 0x1F | kThumbBit);
        m.set_reg(0, kCode + offset);
        // Both halfwords hold the same instruction, so the check does not depend on which halves
        // of the word the store reaches.
        m.set_reg(1, 0x22FF22FF);  // movs r2, #255 in both halves
        m.cpu->step();
        u32 expected[] = {1, 2, 0xFF};
        // offset / 2 steps end on the halfword at the stored address. With offsets 2, 4 and 6, r2
        // becomes 1, then 2, then 0xFF.
        for (u32 i = 0; i < offset / 2; ++i) m.cpu->step();
        EXPECT_EQ(m.reg(2), expected[offset / 2 - 1]) << "store at +" << offset;
    }
}

TEST(Interpreter, LoadRefillsTheQueueFromTheLoadedPc) {
    ArmTestMachine m;
    put_arm(m, {0xE3A02001, 0xE3A02002});
    m.start(kCode);
    m.cpu->step();
    // saved holds the state before the instruction at kCode + 4, which the queue has already read
    // as mov r2, #2.
    ExchangeRecord saved = m.state();
    m.put32(kCode + 4, 0xE3A02007);  // already in the queue, but load starts afresh
    m.cpu->load(saved);
    m.cpu->step();
    EXPECT_EQ(m.reg(2), 7u);
}

TEST(Interpreter, ReadsFourWordsOnRefillThenOneAheadPerStep) {
    ArmTestMachine m;
    put_arm(m, {0xE3A02001, 0xE3A02002, 0xEAFFFFFC /* b .-8 */});
    m.start(kCode);
    // Only accesses made by the steps below are recorded.
    m.log_accesses = true;
    m.cpu->step();
    m.cpu->step();
    m.cpu->step();  // the branch: no read ahead
    m.cpu->step();
    std::vector<u32> reads;
    for (auto& a : m.accesses) reads.push_back(a.address);
    // Trace: the first step refills four words from kCode and reads kCode + 12 ahead, the second
    // step reads kCode + 16, the branch reads nothing, and the fourth step refills at kCode and
    // reads kCode + 12 again.
    std::vector<u32> expected = {kCode,      kCode + 4,  kCode + 8, kCode + 12,  // refill
                                 kCode + 12, kCode + 16,                         // two steps
                                 kCode,      kCode + 4,  kCode + 8, kCode + 12,  // after the branch
                                 kCode + 12};
    EXPECT_EQ(reads, expected);
}

TEST(Interpreter, BranchedReportsChangesOfTheFlowOfControl) {
    ArmTestMachine m;
    // mov r2, #1; b .+4 (the next address); b .+8; (skipped); bx r3
    put_arm(m, {0xE3A02001, 0xEAFFFFFF, 0xEA000000, 0, 0xE12FFF13});
    m.start(kCode);
    // bx takes the instruction set from bit 0 of r3 and the target from the remaining bits. The
    // target, kCode + 0x14, is the address right after the bx at kCode + 0x10.
    m.set_reg(3, kCode + 0x15);  // bx to the next address, but into Thumb
    m.cpu->step();
    EXPECT_FALSE(m.cpu->branched());
    m.cpu->step();
    EXPECT_FALSE(m.cpu->branched()) << "a branch to the next address keeps the queue";
    m.cpu->step();
    EXPECT_TRUE(m.cpu->branched());
    // The b .+8 at kCode + 8 targets kCode + 8 + 8, which skips the zero word and lands on the bx.
    EXPECT_EQ(m.pc(), kCode + 0x10);
    m.cpu->step();
    EXPECT_TRUE(m.cpu->branched()) << "a change of instruction set refills the queue";
    EXPECT_EQ(m.pc(), kCode + 0x14);
    EXPECT_EQ(m.cpsr() & kThumbBit, kThumbBit);
}

TEST(Interpreter, ChangingTheThumbBitWithMsrContinuesAtTheNextAddressInTheNewState) {
    ArmTestMachine m;
    put_arm(m, {0xE121F000});           // msr cpsr_c, r0
    put_thumb(m, {0x2205}, kCode + 4);  // movs r2, #5
    m.start(kCode);
    // 0x3F keeps System mode and sets the T bit. The next instruction is therefore fetched as a
    // Thumb halfword at kCode + 4.
    m.set_reg(0, 0x3F);
    m.cpu->step();
    EXPECT_TRUE(m.cpu->branched());
    EXPECT_EQ(m.pc(), kCode + 4);
    m.cpu->step();
    EXPECT_EQ(m.reg(2), 5u);
}

// --- registers and the exchange record ---

ExchangeRecord consistent_record(u32 cpsr, std::mt19937& random) {
    // Builds a random record whose current view (r8-r14 and the SPSR) matches the banked words of
    // cpsr's mode, so load followed by save must return it unchanged. PC is word-aligned because
    // the callers pass ARM-state CPSRs.
    ExchangeRecord r{};
    for (auto& word : r) word = random();
    r[exchange::kPc] &= ~3u;
    r[exchange::kCpsr] = cpsr;
    // Slot 0 serves the modes without an SPSR of their own, so its banked SPSR and the view's SPSR
    // are kept at 0.
    r[exchange::kBankedSpsr] = 0;
    int slot = 0;
    // The slots map as follows: FIQ 0x11 to 1, IRQ 0x12 to 2, Supervisor 0x13 to 3, Abort 0x17 to
    // 4 and Undefined 0x1B to 5. User, System and any other mode field use slot 0.
    switch (cpsr & 0x1F) {
        case 0x11:
            slot = 1;
            break;
        case 0x12:
            slot = 2;
            break;
        case 0x13:
            slot = 3;
            break;
        case 0x17:
            slot = 4;
            break;
        case 0x1B:
            slot = 5;
            break;
        default:
            break;
    }
    // r8-r12 come from the FIQ bank only in FIQ mode and from the user bank otherwise.
    for (int i = 0; i < 5; ++i) r[8 + i] = r[(slot == 1 ? exchange::kR8Fiq : exchange::kR8Usr) + i];
    r[13] = r[exchange::kR13 + slot];
    r[14] = r[exchange::kR14 + slot];
    r[exchange::kSpsr] = slot == 0 ? 0 : r[exchange::kBankedSpsr + slot];
    return r;
}

TEST(Interpreter, ExchangeRecordRoundTripsInEveryMode) {
    std::mt19937 random(7);
    for (u32 mode : {0x10u, 0x11u, 0x12u, 0x13u, 0x17u, 0x1Bu, 0x1Fu}) {
        ArmTestMachine m;
        // 0xF00000C0 sets all four condition flags and both interrupt-disable bits on top of the
        // mode.
        ExchangeRecord in = consistent_record(0xF00000C0 | mode, random);
        m.cpu->load(in);
        EXPECT_EQ(m.state(), in) << "mode " << std::hex << mode;
    }
}

// When the view and the bank disagree, load keeps the view's r13 and SPSR and writes them into the
// current mode's bank, which is Supervisor, slot 3.
TEST(Interpreter, TheCurrentModesViewOverridesItsBankedWordsOnLoad) {
    ArmTestMachine m;
    ExchangeRecord r{};
    r[exchange::kCpsr] = 0x13;
    r[13] = 0x1111;
    r[exchange::kR13 + 3] = 0x2222;  // stale: the view wins
    r[exchange::kSpsr] = 0x10;
    r[exchange::kBankedSpsr + 3] = 0x1F;
    m.cpu->load(r);
    ExchangeRecord out = m.state();
    EXPECT_EQ(out[13], 0x1111u);
    EXPECT_EQ(out[exchange::kR13 + 3], 0x1111u);
    // The view's SPSR of 0x10 replaces the stale 0x1F in the bank.
    EXPECT_EQ(out[exchange::kBankedSpsr + 3], 0x10u);
}

// ARM state clears two low bits and Thumb clears one: 0x02000007 becomes 0x02000004 in ARM and
// 0x02000006 in Thumb.
TEST(Interpreter, LoadClearsThePcsLowBitsByState) {
    ArmTestMachine m;
    ExchangeRecord r{};
    r[exchange::kPc] = 0x02000007;
    r[exchange::kCpsr] = 0x1F;
    m.cpu->load(r);
    EXPECT_EQ(m.pc(), 0x02000004u);
    r[exchange::kCpsr] = 0x3F;
    m.cpu->load(r);
    EXPECT_EQ(m.pc(), 0x02000006u);
    EXPECT_EQ(m.state()[exchange::kPc], 0x02000006u);
}

TEST(Interpreter, ModeChangesSwitchBankedRegistersWithoutCopying) {
    ArmTestMachine m;
    // msr cpsr_c, r0 (to FIQ); mov r8, #1; mov r13, #2; msr cpsr_c, r1 (to System)
    put_arm(m, {0xE121F000, 0xE3A08001, 0xE3A0D002, 0xE121F001});
    m.start(kCode);
    // 0xD1 selects FIQ and 0xDF selects System, each with both interrupt-disable bits set. The two
    // movs in FIQ therefore write FIQ's r8 and r13, and back in System the user bank still holds
    // 0x88 and 0xDD.
    m.set_reg(0, 0xD1);
    m.set_reg(1, 0xDF);
    m.set_reg(8, 0x88);
    m.set_reg(13, 0xDD);
    for (int i = 0; i < 4; ++i) m.cpu->step();
    ExchangeRecord r = m.state();
    EXPECT_EQ(r[8], 0x88u);
    EXPECT_EQ(r[13], 0xDDu);
    EXPECT_EQ(r[exchange::kR8Fiq], 1u);
    EXPECT_EQ(r[exchange::kR13 + 1], 2u);
    EXPECT_EQ(r[exchange::kR8Usr], 0x88u);
}

TEST(Interpreter, AModeFieldThatNamesNoModeUsesTheUserBank) {
    ArmTestMachine m;
    put_arm(m, {0xE3A0D007, 0xE3A00005});  // mov r13, #7; mov r0, #5
    // Mode field 0x00 names no mode. r13 then lands in the user bank (slot 0), and the SPSR reads
    // 0.
    m.start(kCode, 0x00);
    m.cpu->step();
    m.cpu->step();
    ExchangeRecord r = m.state();
    EXPECT_EQ(r[0], 5u);
    EXPECT_EQ(r[13], 7u);
    EXPECT_EQ(r[exchange::kR13], 7u);
    EXPECT_EQ(r[exchange::kSpsr], 0u);
}

// --- exceptions ---

TEST(Interpreter, UndefinedInstructionsEnterTheUndefinedException) {
    for (u32 word : {0xE7F000F0u /* udf */, 0xE1200070u /* bkpt */, 0xF0000000u /* cond 1111 */,
                     0xE1C010D0u /* ldrd r1, [r0]: an odd first register */}) {
        ArmTestMachine m;
        put_arm(m, {word});
        m.start(kCode, 0x6000001F);
        m.cpu->step();
        ExchangeRecord r = m.state();
        // Entry keeps the flags, sets mode 0x1B and the IRQ-disable bit 0x80, and stays in ARM
        // state, so 0x6000001F becomes 0x6000009B. PC goes to vector 4, and r14 holds the address
        // after the instruction.
        EXPECT_EQ(r[exchange::kCpsr], 0x6000009Bu) << std::hex << word;
        EXPECT_EQ(r[exchange::kPc], 4u);
        EXPECT_EQ(r[14], kCode + 4);
        EXPECT_EQ(r[exchange::kSpsr], 0x6000001Fu);
        EXPECT_TRUE(m.cpu->branched());
    }
}

TEST(Interpreter, UndefinedThumbInstructionLeavesArmStateAndSaveBeforeStepShowsTheInstruction) {
    for (u32 half : {0xBE00u /* bkpt */, 0xB100u, 0xB200u, 0xB800u, 0xE801u /* odd blx suffix */}) {
        ArmTestMachine m;
        put_thumb(m, {0x2001, half});  // movs r0, #1
        m.start(kCode, 0x3F);
        m.cpu->step();
        m.cpu->step();
        ExchangeRecord now = m.state();
        EXPECT_EQ(now[exchange::kCpsr] & 0xFF, 0x9Bu) << std::hex << half;
        EXPECT_EQ(now[exchange::kPc], 4u);
        // The undefined halfword sits at kCode + 2, so the Undefined bank's r14 receives kCode +
        // 4. The CPSR low byte 0x9B shows that Thumb state was left.
        EXPECT_EQ(now[exchange::kR14 + 5], kCode + 4);

        ExchangeRecord before{};
        m.cpu->save_before_step(before);
        // save_before_step gives the state before the faulting step: PC at the undefined halfword,
        // Thumb System mode, r0 already set to 1 and the Undefined bank untouched.
        EXPECT_EQ(before[exchange::kPc], kCode + 2);
        EXPECT_EQ(before[exchange::kCpsr], 0x3Fu);
        EXPECT_EQ(before[0], 1u);
        EXPECT_EQ(before[exchange::kR14 + 5], 0u);
        EXPECT_EQ(before[exchange::kBankedSpsr + 5], 0u);
        EXPECT_EQ(before[14], 0u) << "the view is the System mode's";
    }
}

TEST(Interpreter, SoftwareInterruptEntersSupervisorMode) {
    ArmTestMachine arm;
    put_arm(arm, {0xEF000012});
    arm.start(kCode, 0x8000001F);
    arm.cpu->step();
    ExchangeRecord r = arm.state();
    // Entry keeps N, sets mode 0x13 and the IRQ-disable bit, and continues at vector 8. r14 is the
    // next instruction: kCode + 4 in ARM and kCode + 2 in Thumb, where the T bit is also cleared
    // (0x3F becomes 0x93).
    EXPECT_EQ(r[exchange::kCpsr], 0x80000093u);
    EXPECT_EQ(r[exchange::kPc], 8u);
    EXPECT_EQ(r[14], kCode + 4);
    EXPECT_EQ(r[exchange::kSpsr], 0x8000001Fu);

    ArmTestMachine thumb;
    put_thumb(thumb, {0xDF05});
    thumb.start(kCode, 0x3F);
    thumb.cpu->step();
    r = thumb.state();
    EXPECT_EQ(r[exchange::kCpsr], 0x93u);
    EXPECT_EQ(r[exchange::kPc], 8u);
    EXPECT_EQ(r[14], kCode + 2);
    EXPECT_EQ(r[exchange::kSpsr], 0x3Fu);
}

// --- coprocessors and the condition-1111 space ---

TEST(Interpreter, CoprocessorTransfersGoThroughTheCallbacks) {
    ArmTestMachine m;
    // mrc p15, 2, r3, c9, c1, 1; mcr p15, 0, pc, c7, c10, 4; mrc p15, 0, APSR_nzcv, c0, c0, 0;
    // mcr2 p7, 1, r4, c2, c3, 5
    put_arm(m, {0xEE593F31, 0xEE07FF9A, 0xEE10FF10, 0xFE2247B3});
    m.start(kCode);
    m.set_reg(4, 0x44);
    // Every MRC answers this value. Its top nibble makes the flag effect of the third instruction
    // visible.
    m.coprocessor_answer = 0xA0000123;
    for (int i = 0; i < 4; ++i) m.cpu->step();
    using Call = ArmTestMachine::CoprocessorCall;
    // Fields are coprocessor, opcode1, CRn, CRm, opcode2, value and write. The MCR of pc at kCode
    // + 4 passes the instruction's address plus 12, and the condition-1111 MCR2 passes r4.
    std::vector<Call> expected = {{15, 2, 9, 1, 1, 0, false},
                                  {15, 0, 7, 10, 4, kCode + 4 + 12, true},
                                  {15, 0, 0, 0, 0, 0, false},
                                  {7, 1, 2, 3, 5, 0x44, true}};
    EXPECT_EQ(m.coprocessor_calls, expected);
    EXPECT_EQ(m.reg(3), 0xA0000123u);
    // 0xA0000123 sets N and C. Its low bits, including any mode bits, are ignored, so System mode
    // remains.
    EXPECT_EQ(m.cpsr(), 0xA000001Fu) << "MRC to r15 sets only the flags";
    // None of the four instructions changed the flow, so PC has advanced by 16.
    EXPECT_EQ(m.pc(), kCode + 16);
}

TEST(Interpreter, PreloadHasNoEffect) {
    ArmTestMachine m;
    put_arm(m, {0xF5D0F000, 0xF7D0F001});  // pld [r0]; pld [r0, r1]
    m.start(kCode);
    m.log_accesses = true;
    m.cpu->step();
    m.cpu->step();
    EXPECT_EQ(m.pc(), kCode + 8);
    // r0 and r1 are 0 after start, so a data read would go to address 0 or 1. For such an address,
    // address - kCode wraps far past 0x20, and only instruction fetches near kCode pass.
    for (auto& access : m.accesses) EXPECT_LT(access.address - kCode, 0x20u);
}

// --- decode tables ---

TEST(InterpreterDecode, TheLastMatchingClassOwnsEachEntry) {
    static arm::Handler table[4096];
    static std::uint8_t owners[4096];
    // Each owners entry is a 1-based index into arm_classes(), with 0 meaning that no class
    // claimed the entry. The loop below requires every entry to be claimed.
    arm::build_arm_table(table, &owners);
    auto name = [&](u32 instruction) {
        return std::string(arm::arm_classes()[owners[arm::arm_index(instruction)] - 1].name);
    };
    for (u32 owner : owners) EXPECT_NE(owner, 0u);
    EXPECT_EQ(name(0xE1200070), "UNKNOWNE");  // bkpt
    EXPECT_EQ(name(0xE12FFF11), "BX");
    EXPECT_EQ(name(0xE12FFF31), "BLX");
    EXPECT_EQ(name(0xE16F0F11), "CLZ");
    EXPECT_EQ(name(0xE1010092), "SDS");  // swp, not data processing
    EXPECT_EQ(name(0xE1003281), "SMLA");
    EXPECT_EQ(name(0xE1010050), "QADD/QSUB");
    EXPECT_EQ(name(0xE10F0000), "MRS");
    EXPECT_EQ(name(0xE329F000), "MSR");
    EXPECT_EQ(name(0xE3000000), "UNKNOWNM");  // 0011 0000 with bits 7-4 = 0
    EXPECT_EQ(name(0xE0C10092), "MLONG");
    EXPECT_EQ(name(0xE0410092), "UNKNOWN1");
    EXPECT_EQ(name(0xE7F000F0), "UDEF");
    EXPECT_EQ(name(0xE1C010D0), "LDRD/STRD");
    EXPECT_EQ(name(0xE1D010D0), "HDT(sb)");

    static arm::Handler thumb[256];
    static std::uint8_t thumb_owners[256];
    // The Thumb table has one entry per value of a halfword's top byte, so bkpt 0xBE00 is looked
    // up at 0xBE.
    arm::build_thumb_table(thumb, &thumb_owners);
    auto thumb_name = [&](u32 index) {
        return std::string(arm::thumb_classes()[thumb_owners[index] - 1].name);
    };
    for (u32 owner : thumb_owners) EXPECT_NE(owner, 0u);
    EXPECT_EQ(thumb_name(0xDE), "COND B");
    EXPECT_EQ(thumb_name(0xDF), "SWI");
    EXPECT_EQ(thumb_name(0xE8), "BLX");
    EXPECT_EQ(thumb_name(0xBE), "UNKNOWN1");
    EXPECT_EQ(thumb_name(0xB1), "UNKNOWN2");
    EXPECT_EQ(thumb_name(0xB8), "UNKNOWN3");
    EXPECT_EQ(thumb_name(0xBD), "PUSHPOPREG");
}

TEST(InterpreterDecode, PatternsTestOnlyTheIndexBits) {
    // BX's pattern fixes bits 19-8, which are outside the index: any word with its index is BX.
    EXPECT_TRUE(arm::arm_pattern_matches("cccc000100101111111111110001nnnn", 0x121));
    EXPECT_FALSE(arm::arm_pattern_matches("cccc000100101111111111110001nnnn", 0x123));
    // 0xBD is 1011 1101 and fits 1011L10R. 0xBE is 1011 1110, which has a 1 where the pattern
    // fixes a 0.
    EXPECT_TRUE(arm::thumb_pattern_matches("1011L10Rllllllll", 0xBD));
    EXPECT_FALSE(arm::thumb_pattern_matches("1011L10Rllllllll", 0xBE));
}

// --- robustness ---

TEST(Interpreter, AnyInstructionWordExecutesOrRaisesTheUndefinedException) {
    std::mt19937 random(1234);
    // The mode list includes 0x00 and 0x05, which name no mode, next to the seven real modes.
    const u32 modes[] = {0x10, 0x11, 0x12, 0x13, 0x17, 0x1B, 0x1F, 0x00, 0x05};
    for (int round = 0; round < 400; ++round) {
        ArmTestMachine m;
        bool thumb = round & 1;
        // Fills 1 KiB at kCode with random words, seeded for a repeatable run.
        for (u32 offset = 0; offset < 0x400; offset += 4) m.put32(kCode + offset, random());
        ExchangeRecord r{};
        // Every register, banked copies included, starts as a word address inside the random
        // region.
        for (auto& word : r) word = kCode + (random() & 0x3FC);
        r[exchange::kPc] = kCode;
        // Keeps random values in bits 31-27 (the flags and Q), picks the mode by round and
        // alternates ARM and Thumb state.
        r[exchange::kCpsr] = (random() & 0xF8000000) | modes[round % 9] | (thumb ? 0x20 : 0);
        m.cpu->load(r);
        for (int i = 0; i < 200; ++i) {
            m.cpu->step();
            u32 pc = m.pc();
            u32 alignment = (m.cpsr() & kThumbBit) ? 1 : 3;
            // After any step the PC must be aligned for the current state: to 4 in ARM and to 2 in
            // Thumb.
            ASSERT_EQ(pc & alignment, 0u);
            // An exception lands on a vector below 0x20, and anything else outside the 1 KiB
            // window has left the random code. Both cases reload the saved state with a new
            // word-aligned PC inside the window.
            if (pc < 0x20 || pc - kCode >= 0x400) {
                // Keep executing the random words: jump back into them.
                r = m.state();
                r[exchange::kPc] = kCode + (random() & 0x3FC);
                m.cpu->load(r);
            }
        }
    }
}

}  // namespace
}  // namespace orvane::runtime
