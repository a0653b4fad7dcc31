#include <algorithm>
#include <cstring>
#include <vector>

#include "base/profile.h"
#include "runtime/arm/cpu.h"
#include "runtime/processor_model.h"
#include "runtime/runtime.h"

// Running guest code in the interpreter: its memory access, the loop that steps it, and where
// control goes when the interpreted code leaves.
namespace orvane::runtime {

namespace {

// Whether the instruction about to run is a software interrupt the runtime serves itself.
bool is_swi(std::uint32_t instruction, bool thumb, std::uint32_t cpsr) {
    if (thumb) return (instruction & 0xFF00) == 0xDF00;
    std::uint32_t condition = instruction >> 28;
    return (instruction & 0x0F000000) == 0x0F000000 && condition != 0xF &&
           arm::condition_holds(condition, cpsr >> 28);
}

// The T at the address in a page of the table that is plain memory, aligned the way the bus
// aligns; null where the access must take the bus.
template <class T>
std::uint8_t* plain(const std::vector<std::uint8_t*>& table, std::uint32_t address) {
    std::uint32_t page = address >> game::ORVANE_PAGE_SHIFT;
    if (page >= game::ORVANE_FAST_PAGES || !table[page]) return nullptr;
    return table[page] + (address & (game::ORVANE_PAGE_SIZE - sizeof(T)));
}

}  // namespace

// The interpreter's memory and coprocessor access: plain pages directly, like translated code;
// every other store is noted before it happens.
struct InterpreterAccess {
    static Runtime& of(void* context) { return *static_cast<Runtime*>(context); }

    template <class T, std::uint32_t (Bus::*read)(std::uint32_t)>
    static std::uint32_t load(void* context, std::uint32_t address) {
        Runtime& runtime = of(context);
        if (const std::uint8_t* p = plain<T>(runtime.read_pages_, address)) {
            T value;
            std::memcpy(&value, p, sizeof value);
            return value;
        }
        std::uint32_t value = (runtime.bus_.*read)(address);
        if (!runtime.system_.steady_read(address)) runtime.disturb();
        return value;
    }
    template <class T, void (Bus::*write)(std::uint32_t, std::uint32_t)>
    static void store(void* context, std::uint32_t address, std::uint32_t value) {
        Runtime& runtime = of(context);
        runtime.disturb();
        if (std::uint8_t* p = plain<T>(runtime.write_pages_, address)) {
            T stored = static_cast<T>(value);
            std::memcpy(p, &stored, sizeof stored);
            return;
        }
        runtime.note_write(address);
        (runtime.bus_.*write)(address, value);
    }
    static std::uint32_t coprocessor_read(void* context, std::uint32_t coprocessor,
                                          std::uint32_t opcode1, std::uint32_t crn,
                                          std::uint32_t crm, std::uint32_t opcode2) {
        Runtime& runtime = of(context);
        runtime.disturb();
        return runtime.system_.coprocessor_read(runtime.model_.get(), coprocessor, opcode1, crn,
                                                crm, opcode2);
    }
    static void coprocessor_write(void* context, std::uint32_t coprocessor, std::uint32_t opcode1,
                                  std::uint32_t crn, std::uint32_t crm, std::uint32_t opcode2,
                                  std::uint32_t value) {
        Runtime& runtime = of(context);
        runtime.disturb();
        runtime.system_.coprocessor_write(runtime.model_.get(), coprocessor, opcode1, crn, crm,
                                          opcode2, value);
        runtime.keep_pages_current();
    }
};

void Runtime::create_interpreter() {
    InterpreterCallbacks callbacks;
    callbacks.context = this;
    callbacks.read32 = &InterpreterAccess::load<std::uint32_t, &Bus::read32>;
    callbacks.read16 = &InterpreterAccess::load<std::uint16_t, &Bus::read16>;
    callbacks.read8 = &InterpreterAccess::load<std::uint8_t, &Bus::read8>;
    callbacks.write32 = &InterpreterAccess::store<std::uint32_t, &Bus::write32>;
    callbacks.write16 = &InterpreterAccess::store<std::uint16_t, &Bus::write16>;
    callbacks.write8 = &InterpreterAccess::store<std::uint8_t, &Bus::write8>;
    callbacks.coprocessor_read = &InterpreterAccess::coprocessor_read;
    callbacks.coprocessor_write = &InterpreterAccess::coprocessor_write;
    interpreter_ = Interpreter::create(callbacks);
}

Runtime::Continuation Runtime::interpret(std::uint32_t code_address) {
    ZoneScope zone(kZoneInterpreter);
    InterpreterEntries& place = interpreter_entries_[code_address];
    ++place.entries;
    std::uint64_t interpreted_before = counters_.instructions_interpreted;
    std::uint64_t attributed_before = attributed_instructions_;
    Continuation next = run_interpreter(code_address);
    // Instructions of entries nested inside this one belong to those entries.
    std::uint64_t own = (counters_.instructions_interpreted - interpreted_before) -
                        (attributed_instructions_ - attributed_before);
    place.instructions += own;
    attributed_instructions_ += own;
    return next;
}

void Runtime::load_interpreter(std::uint32_t code_address) {
    model_to_exchange(*model_, code_address, exchange_);
    interpreter_->load(exchange_);
}

void Runtime::save_interpreter() {
    interpreter_->save(exchange_);
    exchange_to_model(exchange_, *model_);
}

Runtime::Continuation Runtime::run_interpreter(std::uint32_t code_address) {
    game::ProcessorModel& model = *model_;
    if (!interpreter_) {
        report(code_address, "the interpreter could not be created");
        stop();
        return std::nullopt;
    }
    if (model.depth > game::ORVANE_CALL_RECORDS) {
        report(code_address, "more nested calls than the runtime records");
        stop();
        return std::nullopt;
    }
    if (!bus_.is_memory(code_address & ~1u)) {
        report(code_address & ~1u, "execution reached an address where there is no memory");
        stop();
        return std::nullopt;
    }

    Interpreter& interpreter = *interpreter_;
    // Whatever ran since the interpreter last stopped is not part of a pass it watched.
    disturb();
    load_interpreter(code_address);
    while (true) {
        auto [pc, cpsr] = interpreter.pc_and_cpsr();
        bool thumb = (cpsr & kThumbBit) != 0;
        std::uint32_t after = thumb ? (pc + 2) | 1 : pc + 4;

        if (model.interrupt_pending != 0 && (cpsr & kIrqDisabled) == 0) {
            save_interpreter();
            disturb();
            take_exception(model, kModeIrq, pc + 4, cpsr);
            ++counters_.interrupts;
            std::uint32_t vector = system_.vector_base() + kIrqVector;
            if (find_translated(vector)) return vector;
            load_interpreter(vector);
            continue;
        }

        std::uint32_t instruction =
            thumb ? InterpreterAccess::load<std::uint16_t, &Bus::read16>(this, pc)
                  : InterpreterAccess::load<std::uint32_t, &Bus::read32>(this, pc);
        if (is_swi(instruction, thumb, cpsr)) {
            save_interpreter();
            disturb();
            std::uint32_t number = thumb ? instruction & 0xFF : (instruction >> 16) & 0xFF;
            std::uint32_t continue_at = system_.swi(&model, number, after);
            if (stopped_) return std::nullopt;
            load_interpreter(continue_at);
            continue;
        }

        if (instruction_limit_ != 0 && ++interpreted_since_call_ > instruction_limit_) {
            save_interpreter();
            limit_reached_ = true;
            report(pc, "instruction limit reached while interpreting");
            stop();
            return std::nullopt;
        }

        interpreter.step();
        ++counters_.instructions_interpreted;
        count_cycle_and_catch_up();
        if (stopped_) {
            save_interpreter();
            return std::nullopt;
        }

        auto [new_pc, new_cpsr] = interpreter.pc_and_cpsr();
        if ((new_cpsr & kModeMask) == kModeUndefined && (cpsr & kModeMask) != kModeUndefined &&
            new_pc == 4) {
            interpreter.save_before_step(exchange_);
            exchange_to_model(exchange_, model);
            report(pc, "undefined instruction in interpreted code");
            stop();
            return std::nullopt;
        }
        if (!interpreter.branched()) continue;

        std::uint32_t target = new_pc | ((new_cpsr & kThumbBit) ? 1 : 0);
        // The model is brought up to date only where control leaves the interpreter: most
        // branches stay inside it.
        std::optional<std::uint32_t> record = find_record(model.depth, target, interpreter.reg(13));
        game::TranslatedFunction function = record ? nullptr : find_translated(target);
        if (!record && !function) {
            if (bus_.is_memory(target & ~1u)) {
                if (spin_skipping_ && (target & 1) == (thumb ? 1u : 0u) && (target & ~1u) <= pc &&
                    pc - (target & ~1u) <= kSpinReach)
                    watch_spin(pc, target);
                continue;
            }
            save_interpreter();
            report(target, "execution reached an address where there is no memory");
            stop();
            return std::nullopt;
        }
        save_interpreter();
        if (record) {
            model.next = target;
            unwind_to(model.depth, *record);
            return std::nullopt;
        }
        if (model.r[14] != after) return target;
        ++counters_.interpreter_calls;
        disturb();
        push_record(after, model.r[13]);
        ++model.depth;
        function(&model);
        --model.depth;
        if (call_back_returned(after)) return std::nullopt;
        load_interpreter(after);
    }
}

void Runtime::watch_spin(std::uint32_t branch_pc, std::uint32_t head) {
    SpinWatch& watch = spin_;
    std::uint64_t now = cycles();
    // The same loop again, and nothing since its last look that could make passes differ: no
    // store, no read of a value that moves between events, no event (the deadline moves with
    // every one), no interrupt, call or BIOS call.
    bool same = watch.stage != 0 && !watch.translated && watch.head == head &&
                watch.branch == branch_pc && watch.disturbances == disturbances_ &&
                watch.deadline == deadline_;
    if (!same) {
        watch.stage = 0;
        watch.translated = false;
        if (watch.cooldown != 0) {
            --watch.cooldown;
            return;
        }
        watch.stage = 1;
        watch.head = head;
        watch.branch = branch_pc;
        watch.deadline = deadline_;
        watch.disturbances = disturbances_;
        return;
    }
    if (watch.stage == 1) {
        interpreter_->save(watch.state);
        watch.start = now;
        watch.stage = 2;
        return;
    }

    // A whole pass since the state was taken: if it came back to that state, every further
    // pass that ends before the next event reads the same values and does the same.
    interpreter_->save(spin_scratch_);
    if (spin_scratch_ != watch.state) {
        // A loop that counts or walks: leave it alone for a while.
        watch.stage = 0;
        watch.cooldown = kSpinCooldown;
        return;
    }
    std::uint64_t pass = now - watch.start;
    watch.start = now;
    std::uint64_t passes = passes_before_event(now, pass);
    if (instruction_limit_ != 0) {
        std::uint64_t left = instruction_limit_ > interpreted_since_call_
                                 ? instruction_limit_ - interpreted_since_call_
                                 : 0;
        passes = std::min(passes, left / pass);
    }
    if (passes == 0) return;
    std::uint64_t instructions = passes * pass;
    total_cycles_ += instructions;
    counters_.instructions_interpreted += instructions;
    if (instruction_limit_ != 0) interpreted_since_call_ += instructions;
    ++counters_.spins_skipped;
    counters_.spin_instructions += instructions;
    watch.start = cycles();
}

std::uint64_t Runtime::passes_before_event(std::uint64_t now, std::uint64_t pass) const {
    if (pass == 0 || deadline_ == UINT64_MAX) return 0;
    // The event falls due at the count deadline - 1: a pass whose last instruction runs before
    // that count sees nothing of it.
    std::uint64_t event = deadline_ - 1;
    if (now >= event) return 0;
    return (event - now) / pass;
}

void Runtime::watch_translated_spin(std::uint32_t head, std::uint32_t passes) {
    SpinWatch& watch = spin_;
    std::uint64_t now = cycles();
    // Translated code reports a loop every few passes with the passes it ran since it came in:
    // fewer than last time means it left the loop in between, and whatever ran outside it
    // (stores into plain memory among it) is no part of a pass.
    bool same = watch.stage != 0 && watch.translated && watch.head == head &&
                passes > watch.branch && watch.disturbances == disturbances_ &&
                watch.deadline == deadline_;
    watch.branch = passes;
    if (!same) {
        watch.stage = 1;
        watch.translated = true;
        watch.head = head;
        watch.deadline = deadline_;
        watch.disturbances = disturbances_;
        return;
    }
    const auto* registers = reinterpret_cast<const std::uint8_t*>(model_.get());
    if (watch.stage == 1) {
        std::memcpy(watch.registers.data(), registers, kSpinModelBytes);
        watch.start = now;
        watch.stage = 2;
        return;
    }
    // The passes between two reports that came back to the same registers: every further run
    // of as many passes reads the same values and does the same until the next event.
    if (std::memcmp(watch.registers.data(), registers, kSpinModelBytes) != 0) {
        std::memcpy(watch.registers.data(), registers, kSpinModelBytes);
        watch.start = now;
        return;
    }
    std::uint64_t pass = now - watch.start;
    std::uint64_t passes_skipped = passes_before_event(now, pass);
    if (passes_skipped == 0) {
        watch.start = now;
        return;
    }
    std::uint64_t instructions = passes_skipped * pass;
    total_cycles_ += instructions;
    counters_.translated_instructions += instructions;
    ++counters_.spins_skipped;
    counters_.spin_instructions += instructions;
    watch.start = cycles();
}

}  // namespace orvane::runtime
