/*
 * Keeps a ProcessorModel's banked ARM registers consistent and moves its state to and from the
 * interpreter's ExchangeRecord. The model holds the current mode's r13, r14 and SPSR live in r and
 * spsr, with the other modes' copies in per-slot banks. r8 to r12 are split between FIQ and every
 * other mode. switch_mode moves values between the live and banked copies. model_to_exchange
 * writes every bank with the live values placed in the current slot, so exchange_to_model can copy
 * each array back as it stands.
 */
#include "runtime/processor_model.h"

namespace orvane::runtime {

namespace {

using namespace exchange;
constexpr std::size_t kBankedR13 = kR13;
constexpr std::size_t kBankedR14 = kR14;
constexpr std::size_t kOtherR8 = kR8Usr;
constexpr std::size_t kFiqR8 = kR8Fiq;

bool is_fiq(std::uint32_t mode_word) {
    return (mode_word & kModeMask) == kModeFiq;
}

}  // namespace

// Every mode not listed, system mode included, falls to the user slot, so user and system share
// r13, r14 and the bank.
int mode_slot(std::uint32_t mode_word) {
    switch (mode_word & kModeMask) {
        case kModeFiq:
            return game::ORVANE_SLOT_FIQ;
        case kModeIrq:
            return game::ORVANE_SLOT_IRQ;
        case kModeSupervisor:
            return game::ORVANE_SLOT_SUPERVISOR;
        case kModeAbort:
            return game::ORVANE_SLOT_ABORT;
        case kModeUndefined:
            return game::ORVANE_SLOT_UNDEFINED;
        default:
            return game::ORVANE_SLOT_USER;
    }
}

void switch_mode(ProcessorModel& model, std::uint32_t mode_word) {
    // The old mode's registers are banked before the new mode's are loaded. When both modes map to
    // one slot, the two steps leave r13, r14 and spsr unchanged.
    int old_slot = mode_slot(model.mode);
    model.banked_r13[old_slot] = model.r[13];
    model.banked_r14[old_slot] = model.r[14];
    model.banked_spsr[old_slot] = model.spsr;

    bool was_fiq = is_fiq(model.mode);
    bool becomes_fiq = is_fiq(mode_word);
    // r8 to r12 are swapped only when entering or leaving FIQ; between any two other modes they
    // stay live.
    if (was_fiq != becomes_fiq) {
        std::uint32_t* save = was_fiq ? model.r8_r12_fiq : model.r8_r12_other;
        const std::uint32_t* take = was_fiq ? model.r8_r12_other : model.r8_r12_fiq;
        for (int i = 0; i < 5; ++i) {
            save[i] = model.r[8 + i];
            model.r[8 + i] = take[i];
        }
    }

    int new_slot = mode_slot(mode_word);
    model.r[13] = model.banked_r13[new_slot];
    model.r[14] = model.banked_r14[new_slot];
    model.spsr = model.banked_spsr[new_slot];
    model.mode = mode_word;
}

std::uint32_t cpsr_of(const ProcessorModel& model, bool thumb) {
    // Each flag keeps only its lowest bit, so a flag field holding 2 adds nothing. N, Z, C, V and
    // Q go to bits 31 down to 27.
    return (std::uint32_t(model.n & 1) << 31) | (std::uint32_t(model.z & 1) << 30) |
           (std::uint32_t(model.c & 1) << 29) | (std::uint32_t(model.v & 1) << 28) |
           (std::uint32_t(model.q & 1) << 27) | (model.mode & kModeWordBits) |
           (thumb ? kThumbBit : 0);
}

void take_exception(ProcessorModel& model, std::uint32_t mode, std::uint32_t r14,
                    std::uint32_t spsr) {
    // The new mode word keeps the old FIQ-disable bit, always sets IRQ-disable and takes only the
    // mode bits of mode. r14 and spsr are set after the switch so they land in the new mode's live
    // registers, not in the old mode's bank.
    switch_mode(model, (model.mode & kFiqDisabled) | kIrqDisabled | (mode & kModeMask));
    model.r[14] = r14;
    model.spsr = spsr;
}

void model_to_exchange(const ProcessorModel& model, std::uint32_t code_address,
                       ExchangeRecord& record) {
    bool thumb = (code_address & 1) != 0;
    for (int i = 0; i < 15; ++i) record[i] = model.r[i];
    // Bit 0 of code_address selects Thumb in the CPSR and is cleared from the PC.
    record[kPc] = code_address & ~1u;
    record[kCpsr] = cpsr_of(model, thumb);

    int slot = mode_slot(model.mode);
    // The user slot has no SPSR, so 0 is written for it.
    record[kSpsr] = slot == game::ORVANE_SLOT_USER ? 0 : model.spsr;
    for (int k = 0; k < game::ORVANE_MODE_SLOTS; ++k) {
        bool current = k == slot;
        // The model's bank for the current slot may be stale, so the live register stands in for
        // it.
        record[kBankedR13 + k] = current ? model.r[13] : model.banked_r13[k];
        record[kBankedR14 + k] = current ? model.r[14] : model.banked_r14[k];
        record[kBankedSpsr + k] = k == game::ORVANE_SLOT_USER ? 0
                                  : current                   ? model.spsr
                                                              : model.banked_spsr[k];
    }

    bool fiq = is_fiq(model.mode);
    for (int i = 0; i < 5; ++i) {
        // In FIQ mode the live r8 to r12 are FIQ's own and the other set comes from r8_r12_other;
        // in any other mode it is the reverse.
        record[kOtherR8 + i] = fiq ? model.r8_r12_other[i] : model.r[8 + i];
        record[kFiqR8 + i] = fiq ? model.r[8 + i] : model.r8_r12_fiq[i];
    }
}

void exchange_to_model(const ExchangeRecord& record, ProcessorModel& model) {
    // All 16 registers are copied, the PC included, and each bank is copied as written, so the
    // current slot's bank and the live registers agree afterwards.
    for (int i = 0; i < 16; ++i) model.r[i] = record[i];
    std::uint32_t cpsr = record[kCpsr];
    model.n = (cpsr >> 31) & 1;
    model.z = (cpsr >> 30) & 1;
    model.c = (cpsr >> 29) & 1;
    model.v = (cpsr >> 28) & 1;
    model.q = (cpsr >> 27) & 1;
    model.mode = cpsr & kModeWordBits;
    model.spsr = record[kSpsr];
    for (int k = 0; k < game::ORVANE_MODE_SLOTS; ++k) {
        model.banked_r13[k] = record[kBankedR13 + k];
        model.banked_r14[k] = record[kBankedR14 + k];
        model.banked_spsr[k] = record[kBankedSpsr + k];
    }
    for (int i = 0; i < 5; ++i) {
        model.r8_r12_other[i] = record[kOtherR8 + i];
        model.r8_r12_fiq[i] = record[kFiqR8 + i];
    }
}

}  // namespace orvane::runtime
