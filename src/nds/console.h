#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "game/contract.h"
#include "nds/arm9_bus.h"
#include "nds/arm9_io.h"
#include "nds/cartridge.h"
#include "nds/cp15.h"
#include "nds/dma.h"
#include "nds/firmware.h"
#include "nds/gpu3d/geometry_engine.h"
#include "nds/gpu3d/polygon_renderer.h"
#include "nds/interrupts.h"
#include "nds/ipc.h"
#include "nds/keypad.h"
#include "nds/math_unit.h"
#include "nds/program.h"
#include "nds/save_memory.h"
#include "nds/second_processor.h"
#include "nds/sound/sound_driver.h"
#include "nds/sound/sound_hardware.h"
#include "nds/timeline.h"
#include "nds/timers.h"
#include "nds/video/display.h"
#include "nds/video_timing.h"
#include "runtime/bus.h"
#include "runtime/runtime.h"
#include "runtime/system.h"
#include "runtime/write_notice.h"

namespace orvane::nds {

// Why a run ended.
struct StopReason {
    enum Kind : int {
        kProgramEnded = 0,
        kInstructionLimit = 1,
        kFramesDone = 2,
        kQuit = 3,
        kReset = 4,
        kStopped = 5,  // on something the model does not do; see the message
    };
    Kind kind = kProgramEnded;
    std::uint32_t address = 0;  // for kInstructionLimit and kStopped
    std::string message;        // for kStopped
};

// The ARM9 side of the machine as the game sees it: every hardware unit, the memory map, the
// runtime and console time. One console lives for one run of the game.
class Console final : public runtime::System {
public:
    // The memory map as DMA and the BIOS calls see it: every store first tells the runtime,
    // so that translations of code that was overwritten are checked again.
    class WatchedBus final : public runtime::Bus {
    public:
        WatchedBus(Arm9Bus& bus, runtime::WriteNotice& runtime) : bus_(bus), runtime_(runtime) {}

        std::uint32_t read8(std::uint32_t address) override { return bus_.read8(address); }
        std::uint32_t read16(std::uint32_t address) override { return bus_.read16(address); }
        std::uint32_t read32(std::uint32_t address) override { return bus_.read32(address); }
        // The notice covers 4 bytes from the address the store really starts at, so it holds
        // every byte of a store of any width.
        void write8(std::uint32_t address, std::uint32_t value) override {
            runtime_.note_write(address);
            bus_.write8(address, value);
        }
        void write16(std::uint32_t address, std::uint32_t value) override {
            runtime_.note_write(address & ~1u);
            bus_.write16(address, value);
        }
        void write32(std::uint32_t address, std::uint32_t value) override {
            runtime_.note_write(address & ~3u);
            bus_.write32(address, value);
        }
        bool is_memory(std::uint32_t) override { return true; }
        std::uint32_t canonical(std::uint32_t address) override { return bus_.canonical(address); }

    private:
        Arm9Bus& bus_;
        runtime::WriteNotice& runtime_;
    };

    // Ten seconds of console time: the longest a wait may last before it is given up.
    static constexpr std::uint64_t kLongestWait = 335'139'820;
    static constexpr std::uint64_t kWakesWithoutTime = 100'000;
    static constexpr std::uint32_t kResetWordAddress = 0x027FFC20;

    // The ROM view is the image the program came from (empty for a code directory). The table
    // of translated functions may be null.
    Console(const Program& program, const game::TranslatedEntry* table,
            std::span<const std::uint8_t> rom_image = {});
    ~Console() override;
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Called at every VBlank once installed; answering false ends the run (quit).
    std::function<bool()> frame_hook;
    // The firmware's user settings, written at boot.
    UserSettings user_settings;

    // Places the program and prepares the processor.
    Result<> boot();
    // Runs the program's entry until something stops it. 0 means no limit.
    StopReason run(std::uint64_t instruction_limit, std::uint64_t frame_limit);

    void set_touch(bool down, std::uint32_t x, std::uint32_t y);
    void set_keys(std::uint32_t pressed) { keypad_.set_keys(pressed); }

    // System
    std::uint32_t swi(game::ProcessorModel* state, std::uint32_t number,
                      std::uint32_t return_address) override;
    std::uint32_t coprocessor_read(game::ProcessorModel* state, std::uint32_t coprocessor,
                                   std::uint32_t opcode1, std::uint32_t crn, std::uint32_t crm,
                                   std::uint32_t opcode2) override;
    void coprocessor_write(game::ProcessorModel* state, std::uint32_t coprocessor,
                           std::uint32_t opcode1, std::uint32_t crn, std::uint32_t crm,
                           std::uint32_t opcode2, std::uint32_t value) override;
    void report(game::ProcessorModel* state, std::uint32_t address, std::string_view text) override;
    std::uint32_t vector_base() override;
    void catch_up() override;
    bool steady_read(std::uint32_t address) override;

    // Stops the run with the message at the address; the first stop wins.
    void stop(std::uint32_t address, std::string_view message);

    // The log lines that sum up a run (the runtime's and the console's counters), with their
    // levels: debug for the BIOS call counts, info for the rest.
    struct ReportLine {
        bool debug = false;
        std::string text;
        const char* category = "game";
    };
    std::vector<ReportLine> end_of_run_lines() const;

    Arm9Bus& bus() { return bus_; }
    Arm9Io& io() { return io_; }
    Cp15& cp15() { return cp15_; }
    Interrupts& interrupts() { return interrupts_; }
    Timeline& timeline() { return timeline_; }
    VideoTiming& video_timing() { return video_timing_; }
    Timers& timers() { return timers_; }
    SaveMemory& save_memory() { return save_memory_; }
    Keypad& keypad() { return keypad_; }
    SecondProcessor& second_processor() { return second_processor_; }
    Ipc& ipc() { return ipc_; }
    runtime::Runtime& runtime() { return runtime_; }
    WatchedBus& watched_bus() { return watched_bus_; }
    Dma& dma() { return dma_; }
    Cartridge& cartridge() { return cartridge_; }
    MathUnit& math_unit() { return math_unit_; }
    GeometryEngine& geometry() { return geometry_; }
    const GeometryEngine& geometry() const { return geometry_; }
    PolygonRenderer& polygon_renderer() { return polygon_renderer_; }
    const PolygonRenderer& polygon_renderer() const { return polygon_renderer_; }
    SoundHardware& sound_hardware() { return sound_hardware_; }
    SoundDriver& sound_driver() { return sound_driver_; }
    // The 2D engines, 0 = A and 1 = B; their pictures are whole after the frame end at line 192.
    const DisplayEngine& display_engine(unsigned index) const { return display_.engine(index); }
    DisplayEngine& display_engine(unsigned index) { return display_.engine(index); }
    Display& display() { return display_; }
    const Display& display() const { return display_; }
    const Program& program() const { return program_; }
    const std::map<std::uint32_t, std::uint64_t>& swi_counts() const { return swi_counts_; }
    std::uint64_t sleeps() const { return sleeps_; }
    // Frames the display finished (VBlanks begun).
    std::uint64_t frames() const { return video_timing_.frames(); }

private:
    void wire();
    void recompute_deadline();
    void wait_for_interrupt();
    void wait_for_geometry_room();
    void vblank_duties();
    void stop_runtime() { runtime_.stop(); }

    const Program& program_;
    std::vector<std::uint8_t> working_image_;
    Arm9Io io_;
    Arm9Bus bus_;
    Cp15 cp15_;
    Interrupts interrupts_;
    Timeline timeline_;
    VideoTiming video_timing_;
    Timers timers_;
    SaveMemory save_memory_;
    Keypad keypad_;
    bool pen_down_ = false;
    SecondProcessor second_processor_;
    Ipc ipc_;
    runtime::Runtime runtime_;
    WatchedBus watched_bus_;
    Dma dma_;
    Cartridge cartridge_;
    MathUnit math_unit_;
    GeometryEngine geometry_;
    PolygonRenderer polygon_renderer_;
    Display display_;
    SoundHardware sound_hardware_;
    SoundDriver sound_driver_;
    std::map<std::uint32_t, std::uint64_t> swi_counts_;

    // Run state.
    std::uint64_t sync_base_ = 0;
    std::uint64_t frame_limit_ = 0;
    bool frames_done_ = false;
    bool quit_ = false;
    bool reset_ = false;
    bool stop_set_ = false;
    std::uint32_t stop_address_ = 0;
    std::string stop_message_;
    std::uint32_t limit_address_ = 0;
    std::uint64_t sleeps_ = 0;
    std::uint64_t last_wake_time_ = UINT64_MAX;
    std::uint64_t wakes_at_last_time_ = 0;
    bool waiting_for_geometry_room_ = false;
};

// After a run that ended for a reset: the word the game keeps across resets, read from the old
// console, to be written into the new one once it has booted.
std::uint32_t word_kept_across_reset(Console& old_console);
void restore_word_kept_across_reset(Console& new_console, std::uint32_t word);

}  // namespace orvane::nds
