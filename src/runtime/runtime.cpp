/*
 * Builds the runtime and keeps the processor model tied to it. The constructor creates the
 * interpreter, fills the read and write page tables from the bus, then resets the model so that it
 * points at those tables and back at the runtime. Cycles that translated code leaves pending in
 * the model are moved into the runtime's total before a reset and whenever they are handed in.
 * Reaching the deadline asks the system to catch up.
 */
#include "runtime/runtime.h"

#include "runtime/processor_model.h"

namespace orvane::runtime {

Runtime::Runtime(Bus& bus, System& system, const game::TranslatedEntry* table)
    : bus_(bus),
      system_(system),
      translations_(bus, table),
      model_(std::make_unique<game::ProcessorModel>()),
      read_pages_(game::ORVANE_FAST_PAGES, nullptr),
      write_pages_(game::ORVANE_FAST_PAGES, nullptr) {
    // The page vectors were sized in the initializer list, so the data pointers the reset stores
    // in the model stay valid; refresh_pages only overwrites their elements.
    create_interpreter();
    refresh_pages();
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
    // The reset below would drop the old model's uncounted cycles, so they join the total first.
    total_cycles_ += model_->pending_cycles;
    *model_ = game::ProcessorModel{};
    model_->mode = kModeSystem;
    model_->reset_marker = 9;
    model_->runtime = this;
    // The reset cleared the model's copies of these flags, so they are restored from the runtime's
    // own.
    model_->interrupt_pending = interrupt_pending_ ? 1 : 0;
    model_->stopping = stopped_ ? 1 : 0;
    model_->read_pages = read_pages_.data();
    model_->write_pages = write_pages_.data();
}

void Runtime::refresh_pages() {
    pages_generation_ = bus_.map_generation();
    for (std::uint32_t page = 0; page < game::ORVANE_FAST_PAGES; ++page) {
        std::uint32_t address = page << game::ORVANE_PAGE_SHIFT;
        read_pages_[page] = bus_.plain_page(address, false);
        std::uint8_t* writable = bus_.plain_page(address, true);
        // Every mirror of a page with translated code takes the callback with its notice.
        if (writable && translations_.page_holds_code(bus_.canonical(address))) writable = nullptr;
        write_pages_[page] = writable;
    }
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
    // The deadline fires once: it is lifted to the maximum before catch_up, and only a new
    // set_deadline arms it again.
    if (total_cycles_ >= deadline_) {
        deadline_ = UINT64_MAX;
        system_.catch_up();
    }
}

void Runtime::stop() {
    // Setting let_go to the current depth marks every native level for unwinding.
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
    // IRQs count as enabled while bit 0x80 of the mode word is clear.
    return (model_->mode & kIrqDisabled) == 0;
}

bool Runtime::interrupt_wanted() const {
    return model_->interrupt_pending != 0 && irq_enabled();
}

}  // namespace orvane::runtime
