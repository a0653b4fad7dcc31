#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "game/contract.h"
#include "runtime/arm/interpreter.h"
#include "runtime/bus.h"
#include "runtime/system.h"
#include "runtime/translation_table.h"
#include "runtime/write_notice.h"

namespace orvane::runtime {

// What the runtime counted since it was built, for the end-of-run report and the report of
// places not run natively.
struct RuntimeCounters {
    std::uint64_t instructions_interpreted = 0;
    std::uint64_t translated_instructions = 0;  // cycles handed in by translated code
    std::uint64_t interpreter_calls = 0;        // calls from the interpreter into translated code
    std::uint64_t jumps_back = 0;               // the interpreter handing over to translated code
    std::uint64_t interrupts = 0;
    std::uint64_t overlay_checks = 0;
    std::uint64_t overlay_rejections = 0;
    std::uint64_t let_go_events = 0;
    std::uint64_t levels_unwound = 0;
    std::uint64_t unexpected_returns = 0;      // `returned` asked to find where control went
    std::uint64_t returns_without_record = 0;  // dispatch went on at `next` without a record
    std::uint64_t spins_skipped = 0;           // waiting loops whose passes time jumped over
    std::uint64_t spin_instructions = 0;       // instructions of the passes jumped over
};

// One address where the interpreter was entered.
struct InterpreterEntries {
    std::uint64_t entries = 0;
    std::uint64_t instructions = 0;  // interpreted in those entries, nested entries excluded
};

// Runs the game's ARM9 code: for every code address a translated function of the game library
// where one may run, the interpreter everywhere else, with guest calls and returns mapped onto
// native ones through the call records of the processor model.
class Runtime final : public WriteNotice {
public:
    // Levels of native recursion past the outermost dispatch before they are let go of.
    static constexpr std::uint32_t kLetGoDepth = 1024;

    // The bus is the plain memory map: the runtime does its own write bookkeeping. The table
    // may be null or empty (every instruction is interpreted).
    Runtime(Bus& bus, System& system, const game::TranslatedEntry* table);
    ~Runtime() override;
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The callbacks handed to the game library; they find the runtime through the processor
    // model they are given.
    static const game::HostInterface& host_interface();
    // The same callbacks announced as interface version 2, for libraries built before the
    // page tables.
    static const game::HostInterface& host_interface_2();
    // Announced as interface version 3, for libraries built before the spin callback.
    static const game::HostInterface& host_interface_3();

    // The bytes that parts of the program were loaded from.
    void add_overlay(std::int32_t id, std::uint32_t address, const std::uint8_t* bytes,
                     std::uint64_t length);
    void add_static_region(std::uint32_t address, const std::uint8_t* bytes, std::uint64_t length);

    // Translations are registered at one address of each memory, so a store through a mirror
    // is noted where that address names it.
    void note_write(std::uint32_t address) override {
        translations_.note_write(bus_.canonical(address));
    }
    void note_code_loaded(std::uint32_t address, std::uint32_t length) override {
        translations_.note_code_loaded(address, length);
    }

    game::TranslatedFunction find_translated(std::uint32_t code_address) {
        return translations_.find(code_address);
    }
    // The overlay id of the first translation that begins at the code address, if any does.
    std::optional<std::int32_t> translation_overlay_at(std::uint32_t code_address) const {
        return translations_.overlay_at(code_address);
    }
    std::size_t entry_count() const { return translations_.size(); }

    game::ProcessorModel& model() { return *model_; }
    const game::ProcessorModel& model() const { return *model_; }
    void reset_processor_model();

    // A guest call of the code address that returns to the return address; it comes back when
    // the guest returns there or when the runtime is stopped.
    void call(std::uint32_t code_address, std::uint32_t return_address);
    // Unwinds every level; the outermost call then returns.
    void stop();
    bool stopped() const { return stopped_; }

    // Interpreted instructions allowed from the outermost call on; 0 for no limit.
    void set_instruction_limit(std::uint64_t limit) { instruction_limit_ = limit; }
    bool instruction_limit_reached() const { return limit_reached_; }

    void set_interrupt_pending(bool pending) {
        interrupt_pending_ = pending;
        model_->interrupt_pending = pending ? 1 : 0;
    }
    bool interrupt_pending() const { return interrupt_pending_; }

    // The processor's cycle count: counted cycles and those translated code has not handed in.
    std::uint64_t cycles() const { return total_cycles_ + model_->pending_cycles; }
    // At this count the runtime asks the system to catch up.
    void set_deadline(std::uint64_t deadline) { deadline_ = deadline; }
    std::uint64_t deadline() const { return deadline_; }

    RuntimeCounters counters() const;
    const std::map<std::uint32_t, InterpreterEntries>& interpreter_entries() const {
        return interpreter_entries_;
    }
    Bus& bus() { return bus_; }
    // The page tables of the processor model, brought up to date with the memory map; the
    // console calls it when it changed the map other than through the coprocessor.
    void keep_pages_current() {
        if (bus_.map_generation() != pages_generation_) refresh_pages();
    }
    // Waits that spin: a short loop, interpreted or translated, that stores nothing and reads
    // only steady values (System::steady_read) repeats itself exactly until the next event, so
    // its passes up to there are counted instead of run. On by default; off runs every pass.
    void set_spin_skipping(bool on) {
        spin_skipping_ = on;
        spin_ = {};
    }
    bool spin_skipping() const { return spin_skipping_; }

    // The code address the dispatch last entered, for reports about a stuck or crashed game.
    const std::uint32_t* last_entered() const { return &last_entered_; }

private:
    friend struct HostCallbacks;
    friend struct InterpreterAccess;

    static constexpr std::uint32_t kIrqVector = 0x18;
    // How far back a branch may reach to close a loop that is watched for waiting, and how
    // many backward branches pass unwatched after a watched loop turned out to move.
    static constexpr std::uint32_t kSpinReach = 64;
    static constexpr std::uint32_t kSpinCooldown = 16;

    // Where the dispatch goes on after the interpreter stopped: an address, or nothing to leave.
    using Continuation = std::optional<std::uint32_t>;

    void hand_in_cycles();
    // After every interpreted instruction.
    void count_cycle_and_catch_up() {
        ++total_cycles_;
        if (total_cycles_ + model_->pending_cycles >= deadline_) [[unlikely]] {
            deadline_ = UINT64_MAX;
            system_.catch_up();
        }
    }
    void enter(std::uint32_t code_address);
    void jump(std::uint32_t code_address);
    bool returned();
    bool interrupt_poll(std::uint32_t code_address);
    // Translated code at the back edge of a loop that only loads: `passes` since it came in.
    bool spin(std::uint32_t head, std::uint32_t passes);
    bool swi(std::uint32_t number, std::uint32_t return_address);
    void dispatch(std::uint32_t code_address);
    Continuation interpret(std::uint32_t code_address);
    Continuation run_interpreter(std::uint32_t code_address);
    bool nested_call(std::uint32_t code_address, std::uint32_t return_address,
                     std::uint32_t saved_r13);
    bool call_back_returned(std::uint32_t return_address);

    // What came of an interrupt wanted at a code address: none taken after all, taken and
    // returned from, or the calling level must return at once.
    enum class Interrupt { kNone, kTaken, kLeave };
    Interrupt interrupt_entry(std::uint32_t code_address);
    bool irq_enabled() const;
    bool interrupt_wanted() const;
    bool nesting_limit_reached(std::uint32_t resume_address);
    bool take_interrupt(std::uint32_t code_address);
    void push_record(std::uint32_t return_address, std::uint32_t r13);
    // The index of the topmost stored record among the first `depth` with this return address
    // and r13, or nothing.
    std::optional<std::uint32_t> find_record(std::uint32_t depth, std::uint32_t return_address,
                                             std::uint32_t r13) const;
    void unwind_to(std::uint32_t depth, std::uint32_t record);
    void report(std::uint32_t address, std::string_view text);

    void refresh_pages();

    // Called at a taken branch back to a loop head a few instructions up that the interpreter
    // goes on at; jumps over the loop's passes when it is seen to wait.
    void watch_spin(std::uint32_t branch_pc, std::uint32_t head);
    // The same for a loop of translated code, whose state is the processor model's registers.
    void watch_translated_spin(std::uint32_t head, std::uint32_t passes);
    // How many passes' worth of cycles from `now` to just before the next event; 0 for none.
    std::uint64_t passes_before_event(std::uint64_t now, std::uint64_t pass) const;
    // Something in the current pass that may make the next pass differ.
    void disturb() { ++disturbances_; }

    void create_interpreter();
    void load_interpreter(std::uint32_t code_address);
    void save_interpreter();

    Bus& bus_;
    System& system_;
    TranslationTable translations_;
    std::unique_ptr<game::ProcessorModel> model_;
    std::vector<std::uint8_t*> read_pages_;
    std::vector<std::uint8_t*> write_pages_;
    std::uint64_t pages_generation_ = 0;
    std::unique_ptr<Interpreter> interpreter_;
    ExchangeRecord exchange_{};

    std::uint64_t deadline_ = UINT64_MAX;
    std::uint64_t total_cycles_ = 0;
    bool stopped_ = false;
    std::uint64_t instruction_limit_ = 0;
    std::uint64_t interpreted_since_call_ = 0;
    bool limit_reached_ = false;
    bool interrupt_pending_ = false;

    std::uint32_t nesting_ = 0;
    std::uint32_t base_depth_ = 0;
    bool resume_ = false;
    std::uint32_t resume_address_ = 0;

    // A loop being watched for waiting: seen once at its head (stage 1), its state taken on
    // the next pass (stage 2), compared on the one after.
    // The registers, flags and banks of the processor model that a translated pass leaves.
    static constexpr std::size_t kSpinModelBytes = offsetof(game::ProcessorModel, next);
    struct SpinWatch {
        int stage = 0;
        bool translated = false;  // `branch` then counts the passes the loop reported
        std::uint32_t head = 0;
        std::uint32_t branch = 0;
        std::uint64_t start = 0;  // cycle count when the state was taken
        std::uint64_t deadline = 0;
        std::uint64_t disturbances = 0;
        std::uint32_t cooldown = 0;  // backward branches to let pass after a loop that moved
        ExchangeRecord state{};
        std::array<std::uint8_t, kSpinModelBytes> registers{};
    };
    bool spin_skipping_ = true;
    std::uint64_t disturbances_ = 0;
    SpinWatch spin_;
    ExchangeRecord spin_scratch_{};

    RuntimeCounters counters_;
    std::map<std::uint32_t, InterpreterEntries> interpreter_entries_;
    std::uint64_t attributed_instructions_ = 0;
    alignas(4) std::uint32_t last_entered_ = 0;
};

}  // namespace orvane::runtime
