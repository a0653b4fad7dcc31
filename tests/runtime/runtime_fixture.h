/*
 * Gives runtime tests a small console to run against. TestBus backs fast code memory, mirrored
 * main memory and a BIOS with byte vectors, and counts stores. TestSystem records reports,
 * software interrupts and catch-ups, and forwards them to optional hooks. TestGame opens the
 * translated test library once per process. Machine ties them together: it builds a Runtime over a
 * given table, points TestSystem back at it and wires the acknowledge hook to clear the pending
 * interrupt. It then places the program image and IRQ handler, registers the static regions and
 * leaves the model in System mode with both stacks set, so a test can call guest addresses at
 * once.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "game/contract.h"
#include "game_library/test_program.h"
#include "platform/platform.h"
#include "runtime/bus.h"
#include "runtime/game_library.h"
#include "runtime/processor_model.h"
#include "runtime/runtime.h"
#include "runtime/system.h"

namespace orvane::runtime::testing {

// Fast code memory (32 KiB at 0x01FF8000), main memory (4 MiB, repeating up to 0x02FFFFFF) and
// a writable BIOS; a store to the acknowledge register calls a hook; everything else reads 0.
class TestBus : public Bus {
public:
    // The sizes are 0x8000 (32 KiB) of fast code memory, 0x400000 (4 MiB) of main memory and
    // 0x1000 (4 KiB) of BIOS at 0xFFFF0000.
    TestBus() : fast_(0x8000), main_(0x400000), bios_(0x1000) {}

    std::uint32_t read8(std::uint32_t address) override {
        const std::uint8_t* p = at(address);
        return p ? *p : 0;
    }
    std::uint32_t read16(std::uint32_t address) override {
        // The address is rounded down to even and the halfword is built low byte first, so
        // read16(0x02000003) combines the bytes at 0x02000002 and 0x02000003.
        const std::uint8_t* p = at(address & ~1u);
        return p ? std::uint32_t(p[0] | (p[1] << 8)) : 0;
    }
    std::uint32_t read32(std::uint32_t address) override {
        // The word is copied in host byte order from the 4-aligned address; an unmapped address
        // yields 0.
        const std::uint8_t* p = at(address & ~3u);
        std::uint32_t value = 0;
        if (p) std::memcpy(&value, p, 4);
        return value;
    }
    void write8(std::uint32_t address, std::uint32_t value) override {
        if (std::uint8_t* p = at(address)) *p = std::uint8_t(value);
        // The store is counted and checked against the acknowledge register even when the address
        // maps to no memory.
        stored(address);
    }
    void write16(std::uint32_t address, std::uint32_t value) override {
        if (std::uint8_t* p = at(address & ~1u)) {
            p[0] = std::uint8_t(value);
            p[1] = std::uint8_t(value >> 8);
        }
        // The hook sees the aligned address, so any halfword store that rounds down to
        // kAcknowledge triggers it.
        stored(address & ~1u);
    }
    void write32(std::uint32_t address, std::uint32_t value) override {
        if (std::uint8_t* p = at(address & ~3u)) std::memcpy(p, &value, 4);
        stored(address & ~3u);
    }
    // Only the first byte of an access is checked.
    bool is_memory(std::uint32_t address) override { return at(address) != nullptr; }
    std::uint32_t canonical(std::uint32_t address) override {
        // Folds the main-memory mirrors onto the first 4 MiB, for example 0x02400010 to
        // 0x02000010; every other address is returned unchanged.
        return (address >> 24) == 0x02 ? 0x02000000 | (address & 0x3FFFFF) : address;
    }

    // Writes bytes without telling anyone, the way a loader does before its notice.
    void poke(std::uint32_t address, const void* bytes, std::size_t length) {
        // at() is not checked here, so every byte poked must fall in mapped memory; pokes are
        // neither counted in writes nor passed to the hook.
        for (std::size_t i = 0; i < length; ++i)
            *at(address + std::uint32_t(i)) = static_cast<const std::uint8_t*>(bytes)[i];
    }
    void poke32(std::uint32_t address, std::uint32_t value) { poke(address, &value, 4); }

    // Runs on each store whose aligned address equals test_program::kAcknowledge; when it is
    // empty, nothing runs.
    std::function<void()> on_acknowledge;
    // Counts stores made through write8, write16 and write32, mapped or not, but not pokes.
    std::uint64_t writes = 0;

private:
    // The unsigned subtraction wraps for addresses below a base, so one comparison checks both
    // bounds: 0x01FF7FFF - 0x01FF8000 is 0xFFFFFFFF, far above the size. Any 0x02xxxxxx address is
    // masked into main memory, so main memory repeats every 4 MiB.
    std::uint8_t* at(std::uint32_t address) {
        if (address - 0x01FF8000u < fast_.size()) return &fast_[address - 0x01FF8000u];
        if ((address >> 24) == 0x02) return &main_[address & 0x3FFFFF];
        if (address - 0xFFFF0000u < bios_.size()) return &bios_[address - 0xFFFF0000u];
        return nullptr;
    }
    void stored(std::uint32_t address) {
        ++writes;
        if (address == test_program::kAcknowledge && on_acknowledge) on_acknowledge();
    }

    std::vector<std::uint8_t> fast_, main_, bios_;
};

// The console's side as far as the runtime needs it: a report stops the runtime (the first one
// wins), software interrupts and catch-ups call hooks.
class TestSystem : public System {
public:
    // Every number is recorded; without on_swi, execution resumes at return_address.
    std::uint32_t swi(ProcessorModel* state, std::uint32_t number,
                      std::uint32_t return_address) override {
        swis.push_back(number);
        return on_swi ? on_swi(*state, number, return_address) : return_address;
    }
    // Coprocessor reads give 0 and writes are dropped.
    std::uint32_t coprocessor_read(ProcessorModel*, std::uint32_t, std::uint32_t, std::uint32_t,
                                   std::uint32_t, std::uint32_t) override {
        return 0;
    }
    void coprocessor_write(ProcessorModel*, std::uint32_t, std::uint32_t, std::uint32_t,
                           std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void report(ProcessorModel*, std::uint32_t address, std::string_view text) override {
        // Every report is recorded, but the runtime is stopped only if runtime has been set.
        reports.emplace_back(address, std::string(text));
        if (runtime) runtime->stop();
    }
    // The same value as the BIOS base in TestBus and Machine::kHostReturn.
    std::uint32_t vector_base() override { return 0xFFFF0000; }
    void catch_up() override {
        ++catch_ups;
        if (on_catch_up) on_catch_up();
    }
    bool steady_read(std::uint32_t address) override {
        return on_steady_read && on_steady_read(address);
    }

    // Set by Machine right after it constructs the Runtime.
    Runtime* runtime = nullptr;
    std::vector<std::pair<std::uint32_t, std::string>> reports;
    std::vector<std::uint32_t> swis;
    std::uint64_t catch_ups = 0;
    std::function<std::uint32_t(ProcessorModel&, std::uint32_t, std::uint32_t)> on_swi;
    std::function<void()> on_catch_up;
    std::function<bool(std::uint32_t)> on_steady_read;  // none: no read is steady
};

// The hand-written game library, loaded once for all tests.
class TestGame {
public:
    // A function-local static, so the library is opened on the first call and stays loaded until
    // exit, keeping the descriptor and table pointers valid across tests.
    static TestGame& get() {
        static TestGame game;
        return game;
    }

    // The table ends at the first entry whose function is null, which the loops below rely on.
    const game::TranslatedEntry* table() const { return descriptor_->entries; }
    const game::LibraryDescriptor* descriptor() const { return descriptor_; }
    std::uint64_t runs(std::uint32_t address, std::int32_t overlay = -1) const {
        return runs_(address, overlay);
    }
    // The library's entry for the address (and overlay), to look at its stale flag.
    const game::TranslatedEntry& entry(std::uint32_t address, std::int32_t overlay = -1) const {
        // A linear scan up to the terminator. On a miss it records a non-fatal failure and returns
        // the first entry, which is the terminator when the table is empty, so the caller still
        // gets a valid reference.
        for (const game::TranslatedEntry* e = table(); e->function; ++e)
            if (e->address == address && e->overlay == overlay) return *e;
        ADD_FAILURE() << "no entry at " << address;
        return *table();
    }
    // The table without the entries at the given addresses.
    std::vector<game::TranslatedEntry> table_without(std::vector<std::uint32_t> addresses) const {
        std::vector<game::TranslatedEntry> entries;
        for (const game::TranslatedEntry* e = table(); e->function; ++e) {
            bool dropped = false;
            // Matching is on address alone, so the entries of every overlay at a dropped address
            // are dropped too.
            for (std::uint32_t address : addresses) dropped |= e->address == address;
            if (!dropped) entries.push_back(*e);
        }
        // A default entry closes the copy, so data() can serve as a table; the vector must outlive
        // any Runtime built on it.
        entries.push_back(game::TranslatedEntry{});
        return entries;
    }

private:
    TestGame() {
        // The path is joined from the build's directory and suffix macros by string-literal
        // concatenation; if opening fails, no test can run, so the process aborts.
        auto opened = platform::DynamicLibrary::open(ORVANE_TEST_GAME_DIR
                                                     "/test-game" ORVANE_TEST_GAME_SUFFIX);
        if (!opened.ok()) {
            ADD_FAILURE() << opened.error();
            std::abort();
        }
        library_ = std::move(opened.value());
        auto exported = library_.symbol(ORVANE_GAME_LIBRARY_EXPORT);
        auto runs = library_.symbol("orvane_test_runs");
        // Aborts without a message if either export is missing.
        if (!exported.ok() || !runs.ok()) std::abort();
        descriptor_ = describe_library(reinterpret_cast<game::GameLibraryExport>(*exported));
        runs_ = reinterpret_cast<std::uint64_t (*)(std::uint32_t, std::int32_t)>(*runs);
    }

    platform::DynamicLibrary library_;
    const game::LibraryDescriptor* descriptor_ = nullptr;
    std::uint64_t (*runs_)(std::uint32_t, std::int32_t) = nullptr;
};

// A console in miniature: the test program placed in memory and registered as the static
// program, the IRQ handler in the BIOS, stacks for System and IRQ mode.
class Machine {
public:
    // Both stacks lie near the top of the first 4 MiB of main memory, the IRQ stack 0xF00 bytes
    // above the System stack.
    static constexpr std::uint32_t kStack = 0x023FF000;
    static constexpr std::uint32_t kIrqStack = 0x023FFF00;
    static constexpr std::uint32_t kHostReturn = 0xFFFF0000;

    // The image buffer starts zeroed, and each static function is copied at its offset from
    // kImageAddress.
    explicit Machine(const game::TranslatedEntry* table) : image_(test_program::kImageSize) {
        for (const test_program::Function& f : test_program::kStaticFunctions)
            std::memcpy(&image_[f.address - test_program::kImageAddress], f.words, f.size());
        // Placed with poke, so no store is counted; the runtime is told of the code explicitly
        // below.
        bus.poke(test_program::kImageAddress, image_.data(), image_.size());
        bus.poke(test_program::kIrqHandler, test_program::kIrqHandlerWords,
                 sizeof(test_program::kIrqHandlerWords));
        // This lambda captures this, so the Machine must stay where it was built.
        bus.on_acknowledge = [this] { runtime->set_interrupt_pending(false); };

        // bus and system are declared before runtime, so they exist by the time the Runtime takes
        // them.
        runtime = std::make_unique<Runtime>(bus, system, table);
        system.runtime = runtime.get();
        runtime->note_code_loaded(test_program::kImageAddress, test_program::kImageSize);
        runtime->add_static_region(test_program::kImageAddress, image_.data(), image_.size());
        // Registers the 8 image bytes at kAutoloadSource as the static contents at kFastCode.
        runtime->add_static_region(
            test_program::kFastCode,
            &image_[test_program::kAutoloadSource - test_program::kImageAddress], 8);
        // After the reset, the model switches to IRQ mode to set the banked IRQ r13, then back to
        // System to set its own r13, leaving System mode active.
        runtime->reset_processor_model();
        game::ProcessorModel& model = runtime->model();
        switch_mode(model, kModeIrq);
        model.r[13] = kIrqStack;
        switch_mode(model, kModeSystem);
        model.r[13] = kStack;
    }

    // A guest call of the address from the host, as the console calls the program's entry.
    void call(std::uint32_t address) { runtime->call(address, kHostReturn); }
    // Reads the register of the model's current mode, so banked registers depend on the mode at
    // the time of the call.
    std::uint32_t reg(int n) const { return runtime->model().r[n]; }
    void set_reg(int n, std::uint32_t value) { runtime->model().r[n] = value; }

    TestBus bus;
    TestSystem system;
    std::unique_ptr<Runtime> runtime;

private:
    std::vector<std::uint8_t> image_;
};

}  // namespace orvane::runtime::testing
