#include <algorithm>
#include <atomic>

#include "base/profile.h"
#include "runtime/processor_model.h"
#include "runtime/runtime.h"

// Guest calls, jumps and returns between translated code and the interpreter, the call records
// that unwind them, and interrupts taken on the way.
namespace orvane::runtime {

void Runtime::push_record(std::uint32_t return_address, std::uint32_t r13) {
    if (model_->depth < game::ORVANE_CALL_RECORDS)
        model_->calls[model_->depth] = game::CallRecord{return_address, r13};
}

std::optional<std::uint32_t> Runtime::find_record(std::uint32_t depth, std::uint32_t return_address,
                                                  std::uint32_t r13) const {
    for (std::uint32_t i = std::min<std::uint32_t>(depth, game::ORVANE_CALL_RECORDS); i-- > 0;) {
        const game::CallRecord& record = model_->calls[i];
        if (record.return_address == return_address && record.r13 == r13) return i;
    }
    return std::nullopt;
}

void Runtime::unwind_to(std::uint32_t depth, std::uint32_t record) {
    model_->let_go = depth - record - 1;
    counters_.levels_unwound += model_->let_go;
}

bool Runtime::nesting_limit_reached(std::uint32_t resume_address) {
    if (nesting_ == 0 || model_->let_go != 0 || stopped_ ||
        model_->depth < std::uint64_t(base_depth_) + kLetGoDepth)
        return false;
    ++counters_.let_go_events;
    resume_ = true;
    resume_address_ = resume_address;
    model_->let_go = model_->depth - base_depth_;
    return true;
}

bool Runtime::take_interrupt(std::uint32_t code_address) {
    ++counters_.interrupts;
    disturb();
    std::uint32_t r13 = model_->r[13];
    take_exception(*model_, kModeIrq, (code_address & ~1u) + 4,
                   cpsr_of(*model_, (code_address & 1) != 0));
    return nested_call(system_.vector_base() + kIrqVector, code_address, r13);
}

Runtime::Interrupt Runtime::interrupt_entry(std::uint32_t code_address) {
    hand_in_cycles();
    if (stopped_) return Interrupt::kLeave;
    if (!interrupt_wanted()) return Interrupt::kNone;
    if (nesting_limit_reached(code_address)) return Interrupt::kLeave;
    return take_interrupt(code_address) ? Interrupt::kLeave : Interrupt::kTaken;
}

bool Runtime::call_back_returned(std::uint32_t return_address) {
    return (model_->let_go != 0 || model_->next != return_address) && returned();
}

bool Runtime::nested_call(std::uint32_t code_address, std::uint32_t return_address,
                          std::uint32_t saved_r13) {
    push_record(return_address, saved_r13);
    ++model_->depth;
    dispatch(code_address);
    --model_->depth;
    return call_back_returned(return_address);
}

void Runtime::call(std::uint32_t code_address, std::uint32_t return_address) {
    game::ProcessorModel& model = *model_;
    keep_pages_current();
    if (model.depth == 0) {
        interpreted_since_call_ = 0;
        limit_reached_ = false;
        stopped_ = false;
        model.stopping = 0;
        resume_ = false;
        // Nothing native is left to unwind from an earlier, stopped call.
        model.let_go = 0;
    }
    model.r[14] = return_address;
    push_record(return_address, model.r[13]);
    ++model.depth;
    enter(code_address);
    --model.depth;
    if (call_back_returned(return_address) && !stopped_)
        report(code_address, "control left the called function without returning to its caller");
}

void Runtime::enter(std::uint32_t code_address) {
    ZoneScope zone(kZoneArm9);
    hand_in_cycles();
    if (interrupt_wanted() && interrupt_entry(code_address) == Interrupt::kLeave) return;
    if (nesting_limit_reached(code_address)) return;
    dispatch(code_address);
}

void Runtime::jump(std::uint32_t code_address) {
    hand_in_cycles();
    if (interrupt_wanted() && interrupt_entry(code_address) == Interrupt::kLeave) return;
    if (nesting_limit_reached(code_address)) return;
    game::ProcessorModel& model = *model_;
    if (model.depth > 0) {
        if (auto record = find_record(model.depth, code_address, model.r[13])) {
            unwind_to(model.depth, *record);
            model.next = code_address;
            return;
        }
    }
    if (nesting_ == 0) {
        dispatch(code_address);
        return;
    }
    // The translated function returns right after its jump, to a dispatch loop that goes on at
    // `next`: a chain of jumps then runs in one loop instead of nesting native frames.
    model.next = code_address;
}

bool Runtime::returned() {
    hand_in_cycles();
    game::ProcessorModel& model = *model_;
    if (model.let_go > 0) {
        --model.let_go;
        return true;
    }
    if (stopped_) return true;
    ++counters_.unexpected_returns;
    ++model.depth;
    if (auto record = find_record(model.depth, model.next, model.r[13]))
        unwind_to(model.depth, *record);
    else
        dispatch(model.next);
    --model.depth;
    if (model.let_go == 0) return false;
    --model.let_go;
    return true;
}

bool Runtime::interrupt_poll(std::uint32_t code_address) {
    hand_in_cycles();
    if (stopped_) return true;
    if (!interrupt_wanted()) return false;
    // The handler's stores are none a watched loop would see coming.
    disturb();
    return interrupt_entry(code_address) == Interrupt::kLeave;
}

bool Runtime::spin(std::uint32_t head, std::uint32_t passes) {
    hand_in_cycles();
    if (stopped_) return true;
    // A wanted interrupt is taken at this back edge's poll, before any pass is skipped.
    if (spin_skipping_ && !interrupt_wanted()) watch_translated_spin(head, passes);
    return false;
}

bool Runtime::swi(std::uint32_t number, std::uint32_t return_address) {
    hand_in_cycles();
    disturb();
    std::uint32_t r13 = model_->r[13];
    std::uint32_t continue_at = system_.swi(model_.get(), number, return_address);
    if (stopped_) return true;
    if (continue_at != return_address) return nested_call(continue_at, return_address, r13);
    if (interrupt_wanted()) return interrupt_poll(return_address);
    return false;
}

void Runtime::dispatch(std::uint32_t code_address) {
    game::ProcessorModel& model = *model_;
    if (nesting_ == 0) {
        base_depth_ = model.depth;
    } else if (nesting_limit_reached(code_address)) {
        // Every nested loop sits at least one call deeper, so this bounds native recursion
        // whichever way the loop was entered.
        return;
    }
    ++nesting_;
    std::uint32_t address = code_address;
    while (true) {
        // Translations that go on to one another through here count cycles without a callback:
        // console time must still advance, and a stop be seen, on every pass.
        hand_in_cycles();
        if (stopped_) break;
        // Read by the stuck-game watchdog and the crash report on other threads.
        std::atomic_ref<std::uint32_t>(last_entered_).store(address, std::memory_order_relaxed);
        if (game::TranslatedFunction function = find_translated(address)) {
            function(&model);
            if (!resume_) {
                if (model.let_go != 0) break;
                if (auto record = find_record(model.depth, model.next, model.r[13])) {
                    unwind_to(model.depth, *record);
                    break;
                }
                ++counters_.returns_without_record;
                address = model.next;
            }
        } else if (Continuation next = interpret(address)) {
            ++counters_.jumps_back;
            address = *next;
        } else if (!resume_) {
            break;
        }
        if (resume_) {
            if (model.let_go != 0) break;
            resume_ = false;
            address = resume_address_;
        }
    }
    --nesting_;
}

}  // namespace orvane::runtime
