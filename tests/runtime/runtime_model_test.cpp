// The processor model's banked registers, and its way into the interpreter and back.
#include <gtest/gtest.h>

#include "runtime/processor_model.h"

namespace orvane::runtime {
namespace {

TEST(ProcessorModel, ModeChangesBankR13R14AndTheSpsrAndFiqAlsoR8ToR12) {
    game::ProcessorModel model{};
    model.mode = kModeSystem;
    // r[i] = 0x100 + i, so r8 is 0x108 and r13 is 0x10D, the values tracked below.
    for (std::uint32_t i = 0; i < 15; ++i) model.r[i] = 0x100 + i;

    // The IRQ bank is still zero from the value-initialized model, so r13 reads 0 after the
    // switch.
    switch_mode(model, kModeIrq | kIrqDisabled);
    EXPECT_EQ(model.banked_r13[game::ORVANE_SLOT_USER], 0x10Du);
    EXPECT_EQ(model.r[13], 0u);
    model.r[13] = 0x03003F80;
    model.spsr = 0x1F;

    // Leaving IRQ banks its r13 and spsr; entering FIQ saves r8 in r8_r12_other and loads the
    // zeroed FIQ r8.
    switch_mode(model, kModeFiq);
    EXPECT_EQ(model.banked_r13[game::ORVANE_SLOT_IRQ], 0x03003F80u);
    EXPECT_EQ(model.banked_spsr[game::ORVANE_SLOT_IRQ], 0x1Fu);
    EXPECT_EQ(model.r8_r12_other[0], 0x108u);
    EXPECT_EQ(model.r[8], 0u);
    model.r[8] = 0xF8;

    // Leaving FIQ banks its r8, restores the shared r8 and brings back the User r13 saved from
    // System mode.
    switch_mode(model, kModeUser);
    EXPECT_EQ(model.r8_r12_fiq[0], 0xF8u);
    EXPECT_EQ(model.r[8], 0x108u);
    EXPECT_EQ(model.r[13], 0x10Du);

    // A mode value that names no mode uses the User/System bank.
    switch_mode(model, 0x00);
    EXPECT_EQ(model.r[13], 0x10Du);
    EXPECT_EQ(mode_slot(0x00), game::ORVANE_SLOT_USER);
}

TEST(ProcessorModel, TakingAnExceptionSavesTheOldStateInTheNewMode) {
    game::ProcessorModel model{};
    model.mode = kModeSystem | kFiqDisabled;
    model.z = 1;
    model.r[13] = 0x03002F7C;
    std::uint32_t cpsr = cpsr_of(model, true);
    // 0x4000007F is Z (bit 30), F disabled (0x40) and the System mode bits 0x1F.
    EXPECT_EQ(cpsr, 0x4000007Fu);
    // The new mode is IRQ with IRQs disabled and FIQ still disabled; lr gets the return address,
    // spsr the old CPSR, and the old r13 goes to the User/System bank.
    take_exception(model, kModeIrq, 0x02000104, cpsr);
    EXPECT_EQ(model.mode, kModeIrq | kIrqDisabled | kFiqDisabled);
    EXPECT_EQ(model.r[14], 0x02000104u);
    EXPECT_EQ(model.spsr, cpsr);
    EXPECT_EQ(model.banked_r13[game::ORVANE_SLOT_USER], 0x03002F7Cu);
}

// The callbacks give no memory, so the interpreter is only loaded and saved here, never stepped.
std::uint32_t read_nothing(void*, std::uint32_t) {
    return 0;
}
void write_nothing(void*, std::uint32_t, std::uint32_t) {}
std::uint32_t coprocessor_nothing(void*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                  std::uint32_t) {
    return 0;
}
void coprocessor_ignore(void*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t, std::uint32_t) {}

TEST(ProcessorModel, GoesThroughTheInterpreterAndBackUnchangedInEveryMode) {
    InterpreterCallbacks callbacks{nullptr,       read_nothing,        read_nothing,
                                   read_nothing,  write_nothing,       write_nothing,
                                   write_nothing, coprocessor_nothing, coprocessor_ignore};
    std::unique_ptr<Interpreter> interpreter = Interpreter::create(callbacks);
    ASSERT_TRUE(interpreter);
    for (std::uint32_t mode : {kModeUser, kModeFiq, kModeIrq, kModeSupervisor, kModeAbort,
                               kModeUndefined, kModeSystem}) {
        game::ProcessorModel model{};
        // A seed per mode makes every register distinct within a run. Slot 0 (User) has no spsr,
        // and the others keep only the bits 0xF80000DF selects, so the Thumb bit 0x20 is clear.
        std::uint32_t seed = mode << 8;
        for (std::uint32_t& r : model.r) r = ++seed;
        for (int k = 0; k < game::ORVANE_MODE_SLOTS; ++k) {
            model.banked_r13[k] = ++seed;
            model.banked_r14[k] = ++seed;
            model.banked_spsr[k] = k == 0 ? 0 : (++seed & 0xF80000DF);
        }
        for (int i = 0; i < 5; ++i) {
            model.r8_r12_other[i] = ++seed;
            model.r8_r12_fiq[i] = ++seed;
        }
        model.n = 1;
        model.v = 1;
        model.q = 1;
        model.mode = mode | kIrqDisabled;
        // User and System modes have no SPSR, so theirs is 0.
        model.spsr = mode == kModeUser || mode == kModeSystem ? 0 : 0x6000001F;

        ExchangeRecord record{};
        // The odd address selects Thumb. The CPSR is N 0x80000000 + V 0x10000000 + Q 0x08000000 +
        // I 0x80 + T 0x20 = 0x980000A0, or'd with the mode, and the pc has bit 0 cleared.
        model_to_exchange(model, 0x02000101, record);
        EXPECT_EQ(record[exchange::kCpsr], 0x980000A0u | mode);
        interpreter->load(record);
        EXPECT_EQ(interpreter->pc_and_cpsr().pc, 0x02000100u);
        ExchangeRecord saved{};
        interpreter->save(saved);
        // back starts as a copy, so fields the record does not carry keep their values and only
        // what the interpreter returns can differ.
        game::ProcessorModel back = model;
        exchange_to_model(saved, back);

        for (int i = 0; i < 15; ++i) EXPECT_EQ(back.r[i], model.r[i]) << mode << " r" << i;
        EXPECT_EQ(back.mode, model.mode);
        EXPECT_EQ(back.spsr, model.spsr);
        EXPECT_EQ(cpsr_of(back, false), cpsr_of(model, false));
        // The banked registers of the other modes, as the next mode change would find them.
        for (std::uint32_t other :
             {kModeUser, kModeFiq, kModeIrq, kModeSupervisor, kModeAbort, kModeUndefined}) {
            game::ProcessorModel a = model, b = back;
            switch_mode(a, other);
            switch_mode(b, other);
            for (int i = 8; i < 15; ++i) EXPECT_EQ(b.r[i], a.r[i]) << mode << "->" << other;
            // System is left out of the list because it shares the User bank, and User has no SPSR
            // to compare.
            if (other != kModeUser) {
                EXPECT_EQ(b.spsr, a.spsr) << mode << "->" << other;
            }
        }
    }
}

}  // namespace
}  // namespace orvane::runtime
