#include "runtime/runtime.h"

#include <algorithm>
#include <atomic>

#include "runtime/arm_cpu.h"
#include "runtime/processor_model.h"

namespace orvane::runtime {

namespace {

constexpr std::uint32_t kIrqVector = 0x18;

Runtime& runtime_of(game::ProcessorModel* model) {
    return *static_cast<Runtime*>(model->runtime);
}

// Whether the instruction about to run is a software interrupt the runtime serves itself.
bool is_swi(std::uint32_t instruction, bool thumb, std::uint32_t cpsr) {
    if (thumb) return (instruction & 0xFF00) == 0xDF00;
    std::uint32_t condition = instruction >> 28;
    return (instruction & 0x0F000000) == 0x0F000000 && condition != 0xF &&
           arm::condition_holds(condition, cpsr >> 28);
}

}  // namespace

// The game library's callbacks: each finds its runtime through the processor model.
struct HostCallbacks {
    static std::uint32_t read8(game::ProcessorModel* model, std::uint32_t address) {
        Runtime& runtime = runtime_of(model);
        runtime.hand_in_cycles();
        return runtime.bus_.read8(address);
    }
    static std::uint32_t read16(game::ProcessorModel* model, std::uint32_t address) {
        Runtime& runtime = runtime_of(model);
        runtime.hand_in_cycles();
        return runtime.bus_.read16(address);
    }
    static std::uint32_t read32(game::ProcessorModel* model, std::uint32_t address) {
        Runtime& runtime = runtime_of(model);
        runtime.hand_in_cycles();
        return runtime.bus_.read32(address);
    }
    static void write8(game::ProcessorModel* model, std::uint32_t address, std::uint32_t value) {
        Runtime& runtime = runtime_of(model);
        runtime.hand_in_cycles();
        runtime.note_write(address);
        runtime.bus_.write8(address, value);
    }
    static void write16(game::ProcessorModel* model, std::uint32_t address, std::uint32_t value) {
        Runtime& runtime = runtime_of(model);
        runtime.hand_in_cycles();
        runtime.note_write(address);
        runtime.bus_.write16(address, value);
    }
    static void write32(game::ProcessorModel* model, std::uint32_t address, std::uint32_t value) {
        Runtime& runtime = runtime_of(model);
        runtime.hand_in_cycles();
        runtime.note_write(address);
        runtime.bus_.write32(address, value);
    }
    static bool returned(game::ProcessorModel* model) { return runtime_of(model).returned(); }
    static void enter(game::ProcessorModel* model, std::uint32_t code_address) {
        runtime_of(model).enter(code_address);
    }
    static void jump(game::ProcessorModel* model, std::uint32_t code_address) {
        runtime_of(model).jump(code_address);
    }
    static bool swi(game::ProcessorModel* model, std::uint32_t number,
                    std::uint32_t return_address) {
        return runtime_of(model).swi(number, return_address);
    }
    static void coprocessor_write(game::ProcessorModel* model, std::uint32_t coprocessor,
                                  std::uint32_t opcode1, std::uint32_t crn, std::uint32_t crm,
                                  std::uint32_t opcode2, std::uint32_t value) {
        Runtime& runtime = runtime_of(model);
        runtime.hand_in_cycles();
        runtime.system_.coprocessor_write(model, coprocessor, opcode1, crn, crm, opcode2, value);
    }
    static std::uint32_t coprocessor_read(game::ProcessorModel* model, std::uint32_t coprocessor,
                                          std::uint32_t opcode1, std::uint32_t crn,
                                          std::uint32_t crm, std::uint32_t opcode2) {
        Runtime& runtime = runtime_of(model);
        runtime.hand_in_cycles();
        return runtime.system_.coprocessor_read(model, coprocessor, opcode1, crn, crm, opcode2);
    }
    static void report(game::ProcessorModel* model, std::uint32_t address, const char* text) {
        runtime_of(model).system_.report(model, address, text ? text : "");
    }
    static bool interrupt_poll(game::ProcessorModel* model, std::uint32_t code_address) {
        return runtime_of(model).interrupt_poll(code_address);
    }
};

// The interpreter's memory and coprocessor access: stores are noted before they happen.
struct InterpreterAccess {
    static Runtime& of(void* context) { return *static_cast<Runtime*>(context); }
    static std::uint32_t read32(void* context, std::uint32_t address) {
        return of(context).bus_.read32(address);
    }
    static std::uint32_t read16(void* context, std::uint32_t address) {
        return of(context).bus_.read16(address);
    }
    static std::uint32_t read8(void* context, std::uint32_t address) {
        return of(context).bus_.read8(address);
    }
    static void write32(void* context, std::uint32_t address, std::uint32_t value) {
        Runtime& runtime = of(context);
        runtime.note_write(address);
        runtime.bus_.write32(address, value);
    }
    static void write16(void* context, std::uint32_t address, std::uint32_t value) {
        Runtime& runtime = of(context);
        runtime.note_write(address);
        runtime.bus_.write16(address, value);
    }
    static void write8(void* context, std::uint32_t address, std::uint32_t value) {
        Runtime& runtime = of(context);
        runtime.note_write(address);
        runtime.bus_.write8(address, value);
    }
    static std::uint32_t coprocessor_read(void* context, std::uint32_t coprocessor,
                                          std::uint32_t opcode1, std::uint32_t crn,
                                          std::uint32_t crm, std::uint32_t opcode2) {
        Runtime& runtime = of(context);
        return runtime.system_.coprocessor_read(runtime.model_.get(), coprocessor, opcode1, crn,
                                                crm, opcode2);
    }
    static void coprocessor_write(void* context, std::uint32_t coprocessor, std::uint32_t opcode1,
                                  std::uint32_t crn, std::uint32_t crm, std::uint32_t opcode2,
                                  std::uint32_t value) {
        Runtime& runtime = of(context);
        runtime.system_.coprocessor_write(runtime.model_.get(), coprocessor, opcode1, crn, crm,
                                          opcode2, value);
    }
};

const game::HostInterface& Runtime::host_interface() {
    static const game::HostInterface host = {
        game::ORVANE_INTERFACE_VERSION,
        game::ORVANE_HOST_INTERFACE_SIZE,
        &HostCallbacks::read8,
        &HostCallbacks::read16,
        &HostCallbacks::read32,
        &HostCallbacks::write8,
        &HostCallbacks::write16,
        &HostCallbacks::write32,
        &HostCallbacks::returned,
        &HostCallbacks::enter,
        &HostCallbacks::jump,
        &HostCallbacks::swi,
        &HostCallbacks::coprocessor_write,
        &HostCallbacks::coprocessor_read,
        &HostCallbacks::report,
        &HostCallbacks::interrupt_poll,
    };
    return host;
}

Runtime::Runtime(Bus& bus, System& system, const game::TranslatedEntry* table)
    : bus_(bus),
      system_(system),
      translations_(bus, table),
      model_(std::make_unique<game::ProcessorModel>()) {
    InterpreterCallbacks callbacks;
    callbacks.context = this;
    callbacks.read32 = &InterpreterAccess::read32;
    callbacks.read16 = &InterpreterAccess::read16;
    callbacks.read8 = &InterpreterAccess::read8;
    callbacks.write32 = &InterpreterAccess::write32;
    callbacks.write16 = &InterpreterAccess::write16;
    callbacks.write8 = &InterpreterAccess::write8;
    callbacks.coprocessor_read = &InterpreterAccess::coprocessor_read;
    callbacks.coprocessor_write = &InterpreterAccess::coprocessor_write;
    interpreter_ = Interpreter::create(callbacks);
    reset_processor_model();
}

Runtime::~Runtime() = default;

void Runtime::add_overlay(std::int32_t id, std::uint32_t address, const std::uint8_t* bytes,
                          std::uint64_t length) {
    translations_.add_region(id, address, bytes, length);
}

void Runtime::add_static_region(std::uint32_t address, const std::uint8_t* bytes,
                                std::uint64_t length) {
    translations_.add_region(game::ORVANE_STATIC_PROGRAM, address, bytes, length);
}

void Runtime::reset_processor_model() {
    total_cycles_ += model_->pending_cycles;
    *model_ = game::ProcessorModel{};
    model_->mode = kModeSystem;
    model_->reset_marker = 9;
    model_->runtime = this;
    model_->interrupt_pending = interrupt_pending_ ? 1 : 0;
    model_->stopping = stopped_ ? 1 : 0;
}

RuntimeCounters Runtime::counters() const {
    RuntimeCounters counters = counters_;
    counters.overlay_checks = translations_.checks();
    counters.overlay_rejections = translations_.rejections();
    return counters;
}

void Runtime::hand_in_cycles() {
    std::uint32_t pending = model_->pending_cycles;
    if (pending != 0) {
        total_cycles_ += pending;
        counters_.translated_instructions += pending;
        model_->pending_cycles = 0;
    }
    if (total_cycles_ >= deadline_) {
        deadline_ = UINT64_MAX;
        system_.catch_up();
    }
}

void Runtime::count_cycle_and_catch_up() {
    ++total_cycles_;
    if (total_cycles_ + model_->pending_cycles >= deadline_) {
        deadline_ = UINT64_MAX;
        system_.catch_up();
    }
}

void Runtime::stop() {
    model_->let_go = model_->depth;
    stopped_ = true;
    // Translated loops test this on every pass, even those whose memory accesses hand in their
    // cycles before a poll would fall due.
    model_->stopping = 1;
}

void Runtime::report(std::uint32_t address, std::string_view text) {
    system_.report(model_.get(), address, text);
}

bool Runtime::irq_enabled() const {
    return (model_->mode & kIrqDisabled) == 0;
}

bool Runtime::interrupt_wanted() const {
    return model_->interrupt_pending != 0 && irq_enabled();
}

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
    return interrupt_entry(code_address) == Interrupt::kLeave;
}

bool Runtime::swi(std::uint32_t number, std::uint32_t return_address) {
    hand_in_cycles();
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

Runtime::Continuation Runtime::interpret(std::uint32_t code_address) {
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
    load_interpreter(code_address);
    while (true) {
        auto [pc, cpsr] = interpreter.pc_and_cpsr();
        bool thumb = (cpsr & kThumbBit) != 0;
        std::uint32_t after = thumb ? (pc + 2) | 1 : pc + 4;

        if (model.interrupt_pending != 0 && (cpsr & kIrqDisabled) == 0) {
            save_interpreter();
            take_exception(model, kModeIrq, pc + 4, cpsr);
            ++counters_.interrupts;
            std::uint32_t vector = system_.vector_base() + kIrqVector;
            if (find_translated(vector)) return vector;
            load_interpreter(vector);
            continue;
        }

        std::uint32_t instruction = thumb ? bus_.read16(pc) : bus_.read32(pc);
        if (is_swi(instruction, thumb, cpsr)) {
            save_interpreter();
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
        save_interpreter();
        if (auto record = find_record(model.depth, target, model.r[13])) {
            model.next = target;
            unwind_to(model.depth, *record);
            return std::nullopt;
        }
        if (game::TranslatedFunction function = find_translated(target)) {
            if (model.r[14] != after) return target;
            ++counters_.interpreter_calls;
            push_record(after, model.r[13]);
            ++model.depth;
            function(&model);
            --model.depth;
            if (call_back_returned(after)) return std::nullopt;
            load_interpreter(after);
            continue;
        }
        if (bus_.is_memory(target & ~1u)) continue;
        report(target, "execution reached an address where there is no memory");
        stop();
        return std::nullopt;
    }
}

}  // namespace orvane::runtime
