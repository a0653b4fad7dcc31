/*
 * Builds the ARM9 side of the console around the translated-code runtime and keeps its hardware in
 * step with the runtime. wire registers each unit's I/O registers and connects the callbacks
 * between units. boot then sets the boot registers, loads the BIOS image, places the program and
 * sets the mode stacks. run calls the entry point and turns the flags set meanwhile into a
 * StopReason. Time follows the runtime's cycle count: catch_up moves the timeline by the cycles
 * run since sync_base_, and recompute_deadline sets the runtime's deadline at the timeline's next
 * event, so control comes back in time for it.
 */
#include "nds/console.h"

#include <algorithm>
#include <vector>

#include "base/profile.h"
#include "base/text.h"
#include "nds/bios.h"
#include "rom/bios_image.h"
#include "runtime/processor_model.h"

namespace orvane::nds {

namespace {

constexpr std::uint32_t kChipIdentity = 0x1FC2;
constexpr std::uint32_t kProgramReturnAddress = 0xFFFF0000;
constexpr std::uint32_t kIrqStack = 0x03003F80;
constexpr std::uint32_t kSupervisorStack = 0x03003FC0;
constexpr std::uint32_t kSystemStack = 0x03002F7C;

}  // namespace

Console::Console(const Program& program, const game::TranslatedEntry* table,
                 std::span<const std::uint8_t> rom_image)
    : program_(program),
      bus_(io_),
      cp15_(bus_),
      video_timing_(timeline_, interrupts_),
      timers_(timeline_, interrupts_),
      second_processor_(bus_.main_memory(), kChipIdentity, save_memory_),
      ipc_(interrupts_, second_processor_),
      runtime_(bus_, *this, table),
      watched_bus_(bus_, runtime_),
      dma_(watched_bus_, interrupts_),
      cartridge_(interrupts_, rom_image),
      geometry_(interrupts_),
      display_(bus_.video_memory(), bus_.palette(), bus_.oam()),
      sound_hardware_(bus_.main_memory()),
      sound_driver_(timeline_, bus_.main_memory(), sound_hardware_) {
    // The units take references to each other and to the bus's memories, and wire connects them
    // only once all of them exist.
    wire();
}

Console::~Console() = default;

void Console::wire() {
    interrupts_.attach(io_);
    ipc_.attach(io_);
    dma_.attach(io_);
    video_timing_.attach(io_);
    timers_.attach(io_);
    cartridge_.attach(io_);
    math_unit_.attach(io_);
    keypad_.attach(io_);
    bus_.video_memory().attach(io_);
    geometry_.attach(io_);
    // A full command queue makes the processor wait in console time until the engine has taken
    // commands.
    geometry_.on_fifo_full = [this] { wait_for_geometry_room(); };
    geometry_.on_overflow = [this] { polygon_renderer_.set_overflow(); };
    polygon_renderer_.attach(io_);
    display_.attach(io_);
    // The display reaches the 3D side through these four functions: the count of buffer swaps,
    // drawing the finished frame into the renderer, the rendered picture, and the finished frame
    // in its wide form or not.
    display_.connect_3d({
        [this] { return geometry_.swaps(); },
        [this] { polygon_renderer_.draw(geometry_.finished(), bus_.video_memory()); },
        [this] { return polygon_renderer_.picture(); },
        [this](bool wide) -> const GeometryEngine::Frame& {
            return wide ? geometry_.wide_finished() : geometry_.finished();
        },
    });

    keypad_.on_change = [this] {
        second_processor_.write_extended_keys(keypad_.extended_keys(pen_down_));
    };
    // Offers cartridge data to DMA channels in start mode 5; the cartridge keeps asking while this
    // reports a run and a word was taken.
    cartridge_.on_data_ready = [this] { return dma_.run_start_mode(5); };
    // Runs when a channel is armed in a start mode. Mode 5 drains any ready cartridge data at
    // once, and mode 2 arms the horizontal-blank DMA. The geometry FIFO mode runs right away while
    // the queue holds fewer than 128 commands, half of the 256 that fill it.
    dma_.on_start_request = [this](unsigned mode) {
        if (mode == 5) cartridge_.run_data_ready_loop();
        if (mode == 2) video_timing_.set_hblank_dma_armed(true);
        if (mode == Dma::geometry_fifo && geometry_.queue_count() < 128) {
            dma_.run_start_mode(Dma::geometry_fifo);
        }
    };
    geometry_.on_fifo_below_half = [this] { dma_.run_start_mode(Dma::geometry_fifo); };
    video_timing_.on_hblank_dma = [this] {
        // When no channel in mode 2 runs, horizontal-blank DMA is disarmed, so the timing unit
        // stops asking on each line.
        if (!dma_.run_start_mode(2)) video_timing_.set_hblank_dma_armed(false);
    };
    // Keeps the runtime's pending flag in step with the interrupt unit, so translated code sees a
    // newly requested interrupt.
    interrupts_.on_change = [this] { runtime_.set_interrupt_pending(interrupts_.pending()); };
    timeline_.on_catch_up = [this] { catch_up(); };
    timeline_.on_schedule_change = [this] { recompute_deadline(); };
    video_timing_.on_vblank = [this] { vblank_duties(); };
    video_timing_.on_line_start = [this](unsigned line) { display_.line_start(line); };
    // Runs before the line's HBlank DMA, so a transfer changes the lines after it.
    video_timing_.on_line_hblank = [this](unsigned line) { display_.line_hblank(line); };

    second_processor_.connect_ipc(ipc_);
    // Writes by the second processor may replace code, so the runtime is told about them. The
    // address is folded onto main memory's first copy and the size is capped at 4 MiB, so
    // 0x027FF000 becomes 0x023FF000.
    second_processor_.on_memory_written = [this](std::uint32_t address, std::uint64_t size) {
        runtime_.note_code_loaded(
            (address & 0x3FFFFF) | 0x02000000,
            static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0x400000)));
    };
    second_processor_.connect_sound_words(
        [this](std::uint32_t data) { sound_driver_.receive(data); });
    sound_driver_.send_word = [this](std::uint32_t value) {
        return second_processor_.send_sound_word(value);
    };
    // The driver and the sound hardware share this callback, copied after it is set above.
    sound_driver_.on_memory_written = second_processor_.on_memory_written;
    sound_hardware_.on_memory_written = second_processor_.on_memory_written;
    // Last, so that each step of time reaches the sound after the driver's commands.
    timeline_.add_source(sound_hardware_);
}

Result<> Console::boot() {
    cp15_.boot();
    // These two values go straight into the plain store, past any handler. POWCNT1 goes through
    // its handler so that the display sees it.
    io_.write_plain(0x04000247, 1, 3);  // WRAMCNT
    io_.write_plain(0x04000300, 1, 1);  // POSTFLG
    io_.write(Display::powcnt1_address, 2, 1);

    const auto& bios = rom::bios9_image();
    bus_.load_bios(bios.data(), bios.size());

    // The static regions registered below point into working_image_'s storage, so that storage
    // must not be reallocated afterwards.
    auto placed = place_program(program_, bus_, runtime_);
    if (!placed) return std::move(placed).take_error();
    working_image_ = std::move(placed.value());

    if (auto written = second_processor_.write_user_settings(user_settings); !written)
        return written;
    second_processor_.write_extended_keys(keypad_.extended_keys(pen_down_));
    sound_driver_.reset();

    for (const Overlay& overlay : program_.overlays) {
        runtime_.add_overlay(static_cast<std::int32_t>(overlay.id), overlay.load,
                             overlay.data.data(), overlay.data.size());
    }
    for (const CodeRegion& region : code_regions(working_image_, program_.load)) {
        runtime_.add_static_region(region.address, working_image_.data() + region.offset,
                                   region.size);
    }
    runtime_.reset_processor_model();

    game::ProcessorModel& model = runtime_.model();
    // r13 is banked, so each stack pointer is set after switching into the mode it belongs to. r12
    // receives the entry address.
    runtime::switch_mode(model, runtime::kModeIrq);
    model.r[13] = kIrqStack;
    runtime::switch_mode(model, runtime::kModeSupervisor);
    model.r[13] = kSupervisorStack;
    runtime::switch_mode(model, runtime::kModeSystem);
    model.r[13] = kSystemStack;
    model.r[12] = program_.entry;
    runtime::switch_mode(model, 0xDF);
    return {};
}

StopReason Console::run(std::uint64_t instruction_limit, std::uint64_t frame_limit) {
    // Clears the stop flags and message that a previous run left behind.
    stop_set_ = false;
    stop_message_.clear();
    stop_address_ = 0;
    frames_done_ = false;
    quit_ = false;
    frame_limit_ = frame_limit;
    runtime_.set_instruction_limit(instruction_limit);
    // Cycles run before this call are not counted as console time.
    sync_base_ = runtime_.cycles();
    recompute_deadline();

    // Runs the program until it returns to kProgramReturnAddress or something stops the runtime.
    runtime_.call(program_.entry, kProgramReturnAddress);

    StopReason reason;
    // The first matching cause wins, in this order: a stop with a message, a quit from the frame
    // hook, a reset request, the frame limit, and last the instruction limit. With none of them,
    // the reason stays as constructed.
    if (stop_set_) {
        reason.kind = StopReason::kStopped;
        reason.address = stop_address_;
        reason.message = stop_message_;
    } else if (quit_) {
        reason.kind = StopReason::kQuit;
    } else if (reset_) {
        reason.kind = StopReason::kReset;
    } else if (frames_done_) {
        reason.kind = StopReason::kFramesDone;
    } else if (instruction_limit != 0 && runtime_.instruction_limit_reached()) {
        reason.kind = StopReason::kInstructionLimit;
        reason.address = limit_address_;
    }
    return reason;
}

void Console::set_touch(bool down, std::uint32_t x, std::uint32_t y) {
    pen_down_ = down;
    // The extended keys in main memory are left alone: the game may have stored there since
    // the keys last changed, and the halfword carries no pen bit.
    second_processor_.set_touch(down, std::min<std::uint32_t>(x, 255),
                                std::min<std::uint32_t>(y, 191));
}

std::uint32_t Console::swi(game::ProcessorModel* state, std::uint32_t number,
                           std::uint32_t return_address) {
    ++swi_counts_[number];
    // Calls 4 to 6 enter the console's own BIOS as a supervisor exception at the SWI vector,
    // vector_base() + 8. The saved status takes its Thumb state from bit 0 of the return address.
    if (runs_in_console_bios(number)) {
        bool thumb = return_address & 1;
        runtime::take_exception(*state, runtime::kModeSupervisor, return_address & ~1u,
                                runtime::cpsr_of(*state, thumb));
        return vector_base() + 8;
    }
    auto served = run_high_level_call(watched_bus_, state->r, number);
    if (!served) {
        bool thumb = return_address & 1;
        // The stop address is the SWI instruction itself. A Thumb return of 0x02001235 gives
        // 0x02001234 - 2 = 0x02001232, and an ARM return of 0x02001238 gives 0x02001234.
        std::uint32_t at = (return_address & ~1u) - (thumb ? 2 : 4);
        stop(at, served.error());
    }
    return return_address;
}

std::uint32_t Console::coprocessor_read(game::ProcessorModel*, std::uint32_t coprocessor,
                                        std::uint32_t opcode1, std::uint32_t crn, std::uint32_t crm,
                                        std::uint32_t opcode2) {
    // Only coprocessor 15 with opcode1 0 is served; any other access stops the run at address 0
    // and reads as 0.
    if (coprocessor == 15 && opcode1 == 0) return cp15_.read(crn, crm, opcode2);
    stop(0, "read of a coprocessor register that does not exist");
    return 0;
}

void Console::coprocessor_write(game::ProcessorModel*, std::uint32_t coprocessor,
                                std::uint32_t opcode1, std::uint32_t crn, std::uint32_t crm,
                                std::uint32_t opcode2, std::uint32_t value) {
    if (coprocessor != 15 || opcode1 != 0) {
        stop(0, "write to a coprocessor register that does not exist");
        return;
    }
    cp15_.write(crn, crm, opcode2, value);
    // A CP15 write can request a wait for interrupt, which is served here in console time after
    // the write.
    if (cp15_.take_wait_for_interrupt()) wait_for_interrupt();
}

void Console::report(game::ProcessorModel*, std::uint32_t address, std::string_view text) {
    // A report made once the instruction limit is reached only records where it happened, for
    // run's kInstructionLimit reason; it sets no stop message.
    if (runtime_.instruction_limit_reached()) {
        limit_address_ = address;
        return;
    }
    stop(address, text);
}

std::uint32_t Console::vector_base() {
    // Bit 13 of the CP15 control register places the exception vectors at 0xFFFF0000 instead of 0.
    return (cp15_.control() & (1u << 13)) ? 0xFFFF0000u : 0u;
}

void Console::catch_up() {
    ZoneScope zone(kZoneOtherHardware);
    std::uint64_t count = runtime_.cycles();
    if (runtime_.stopped()) {
        // The code still unwinding after a stop runs outside console time: no frame, event or
        // interrupt comes after the one that stopped the run.
        sync_base_ = count;
        return;
    }
    if (count != sync_base_) {
        // Each runtime cycle is one timeline unit. Example: with sync_base_ at 1000, a cycle count
        // of 1600 and the timeline at 50000, time advances to 50600 and the base moves to 1600.
        std::uint64_t target = timeline_.now() + (count - sync_base_);
        sync_base_ = count;
        timeline_.advance_to(target);
    }
    // Events run while advancing may add or move other events, so the deadline is set again in
    // either case.
    recompute_deadline();
}

// Answers whether a read at the address keeps returning the same value until the next timeline
// event or the processor's own write, so a loop polling that address cannot see a change any
// sooner.
bool Console::steady_read(std::uint32_t address) {
    switch (address >> 24) {
        case 0x02:  // main memory
        case 0x03:  // shared and ARM9 work memory
        case 0x05:  // palettes
        case 0x06:  // video memory
        case 0x07:  // OAM
            // Only the processor's stores, DMA, captures and the second processor write these, and
            // those act at events or at the processor's own register writes.
            return true;
        case 0x04:
            break;
        default:
            return false;
    }
    // The low two bits are dropped, so any byte of a listed register counts: 0x04000132 is treated
    // as 0x04000130.
    std::uint32_t reg = address & 0x00FFFFFC;
    // VCOUNT moves only at line starts; DISPSTAT's horizontal-blank bit may move by itself.
    if ((address & 0x00FFFFFE) == 0x000006) return true;
    // Whether DISPSTAT is steady depends on the video timing's state.
    if (reg == 0x000004) return video_timing_.dispstat_steady();
    if (reg >= 0x0000B0 && reg < 0x0000F0) return true;   // DMA settings and fills
    if (reg == 0x000130) return true;                     // keys: set at the frame's end
    if (reg == 0x000180 || reg == 0x000184) return true;  // IPC sync and FIFO control
    if (reg == 0x000208 || reg == 0x000210 || reg == 0x000214) return true;  // IME, IE, IF
    return false;
}

void Console::recompute_deadline() {
    std::uint64_t next = timeline_.next_event();
    // With no event pending, the previous deadline stays in force.
    if (next == Timeline::no_event) return;
    std::uint64_t count = runtime_.cycles();
    std::uint64_t now = timeline_.now() + (count - sync_base_);
    // The deadline is in runtime cycles. With the count at 5000, sync_base_ at 4000 and the
    // timeline at 20000, console time is 21000, and an event at 21500 gives 5000 + 500 + 1 = 5501.
    // An overdue event gives count + 1.
    runtime_.set_deadline(count + (now < next ? next - now : 0) + 1);
}

void Console::stop(std::uint32_t address, std::string_view message) {
    // Only the first stop's address and message are kept; later stops still halt the runtime.
    if (!stop_set_) {
        stop_set_ = true;
        stop_address_ = address;
        stop_message_ = std::string(message);
    }
    stop_runtime();
}

void Console::wait_for_interrupt() {
    ++sleeps_;
    // Brings the timeline up to the cycles already run, so the wait starts from the processor's
    // present time.
    catch_up();
    const std::uint64_t began = timeline_.now();
    while (true) {
        // Waking needs an enabled interrupt that is requested, or a stop, which lets the caller
        // unwind.
        if (interrupts_.any_enabled_requested() || runtime_.stopped()) {
            std::uint64_t now = timeline_.now();
            // Repeated wakes at the same console time mean the interrupt is not being taken. After
            // kWakesWithoutTime of them the run stops instead of spinning with no time passing.
            if (now == last_wake_time_) {
                if (++wakes_at_last_time_ >= kWakesWithoutTime) {
                    stop(0,
                         "the program keeps waiting for an interrupt that is requested but never "
                         "taken, and no time passes");
                }
            } else {
                last_wake_time_ = now;
                wakes_at_last_time_ = 0;
            }
            recompute_deadline();
            return;
        }
        std::uint64_t next = timeline_.next_event();
        // With nothing left on the timeline, no interrupt can come, so the run stops instead of
        // waiting forever.
        if (next == Timeline::no_event) {
            stop(0, "the processor is waiting for an interrupt and nothing is going to raise one");
            return;
        }
        // The wait is measured from its start, so one limit covers the whole sleep however many
        // events it crosses.
        if (next - began > kLongestWait) {
            stop(0,
                 "the processor waited ten seconds of console time for an interrupt that did not "
                 "come");
            return;
        }
        // Advancing runs the event, which may request the interrupt checked at the top of the
        // loop.
        timeline_.advance_to(next);
    }
}

void Console::wait_for_geometry_room() {
    // A wait inside a wait (a transfer into the queue started by the time the outer one runs)
    // cannot run time again: its entry is dropped.
    if (waiting_for_geometry_room_) return;
    waiting_for_geometry_room_ = true;
    catch_up();
    const std::uint64_t began = timeline_.now();
    // 256 entries is a full queue; the loop advances event by event until the engine has room or
    // the run stops.
    while (geometry_.queue_count() >= 256 && !runtime_.stopped()) {
        const std::uint64_t next = timeline_.next_event();
        if (next == Timeline::no_event || next - began > kLongestWait) {
            stop(0,
                 "the processor is waiting for room in the 3D engine's command queue, which does "
                 "not come");
            break;
        }
        timeline_.advance_to(next);
    }
    // The timeline moved during the wait, so the deadline is set afresh.
    recompute_deadline();
    waiting_for_geometry_room_ = false;
}

void Console::vblank_duties() {
    // The display finishes its frame, channels in start mode 1 run, and the geometry engine takes
    // its vertical blank before the hook and the limits are checked.
    display_.frame_end();
    dma_.run_start_mode(1);
    geometry_.vblank();
    // Once quit_ is set the hook is no longer called; a hook that returns false asks the run to
    // quit.
    if (frame_hook && !quit_ && !frame_hook()) {
        quit_ = true;
        stop_runtime();
    }
    if (second_processor_.reset_requested() && !reset_) {
        reset_ = true;
        stop_runtime();
    }
    // A frame_limit_ of 0 means no limit; the limit is compared with the frames counted by the
    // video timing.
    if (frame_limit_ != 0 && !frames_done_ && video_timing_.frames() >= frame_limit_) {
        frames_done_ = true;
        stop_runtime();
    }
}

std::vector<Console::ReportLine> Console::end_of_run_lines() const {
    std::vector<ReportLine> lines;
    auto counters = runtime_.counters();
    const auto& entries = runtime_.interpreter_entries();
    lines.push_back(
        {false, format("ended after %llu frames: %llu instructions interpreted, %zu "
                       "places interpreted, %llu interrupts taken, %llu sleeps",
                       static_cast<unsigned long long>(video_timing_.frames()),
                       static_cast<unsigned long long>(counters.instructions_interpreted),
                       entries.size(), static_cast<unsigned long long>(counters.interrupts),
                       static_cast<unsigned long long>(sleeps_))});
    lines.push_back(
        {false, format("%llu instructions run by translated code; from the interpreter "
                       "%llu calls and %llu jumps back into it; %llu overlay "
                       "translations checked, %llu rejected",
                       static_cast<unsigned long long>(counters.translated_instructions),
                       static_cast<unsigned long long>(counters.interpreter_calls),
                       static_cast<unsigned long long>(counters.jumps_back),
                       static_cast<unsigned long long>(counters.overlay_checks),
                       static_cast<unsigned long long>(counters.overlay_rejections))});

    if (counters.spins_skipped != 0) {
        lines.push_back(
            {false, format("waiting loops jumped ahead to the next event %llu times, over %llu "
                           "instructions (counted as run by the interpreter or translated code, "
                           "whichever waited)",
                           static_cast<unsigned long long>(counters.spins_skipped),
                           static_cast<unsigned long long>(counters.spin_instructions))});
    }

    std::vector<std::pair<std::uint32_t, std::uint64_t>> places;
    places.reserve(entries.size());
    for (const auto& [address, entry] : entries) places.emplace_back(address, entry.entries);
    // The most entered places come first, ties go to the higher address, and only the first ten
    // are reported.
    std::sort(places.begin(), places.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first > b.first;
    });
    for (std::size_t i = 0; i < places.size() && i < 10; ++i) {
        lines.push_back({false, format("interpreter entered at 0x%08X %llu times", places[i].first,
                                       static_cast<unsigned long long>(places[i].second))});
    }
    if (counters.let_go_events != 0) {
        lines.push_back({false, format("call sites that were never returned to were let go of %llu "
                                       "times (%u deep each time)",
                                       static_cast<unsigned long long>(counters.let_go_events),
                                       runtime::Runtime::kLetGoDepth)});
    }
    if (timeline_.late_events() != 0) {
        lines.push_back({false, format("hardware events due before the current time ran late "
                                       "%llu times",
                                       static_cast<unsigned long long>(timeline_.late_events()))});
    }
    // What the game asked of the display and its engines that they do not draw.
    auto not_done = [&lines](const char* unit, const std::map<std::string, std::uint64_t>& list) {
        for (const auto& [what, count] : list) {
            lines.push_back({false, format("not done by %s: %s (%llu times)", unit, what.c_str(),
                                           static_cast<unsigned long long>(count))});
        }
    };
    not_done("the display", display_.not_done());
    not_done("2D engine A", display_.engine(0).not_done());
    not_done("2D engine B", display_.engine(1).not_done());
    for (const auto& [what, frames] : polygon_renderer_.not_done()) {
        lines.push_back({false, format("asked of the 3D hardware and not done: %s (%llu frames)",
                                       what.c_str(), static_cast<unsigned long long>(frames))});
    }
    for (const auto& line : sound_driver_.end_of_run_lines())
        lines.push_back({line.debug, line.text, "sound"});
    // BIOS call counts are marked as debug lines through the first field, the same field that
    // carries the sound driver's own debug flag.
    for (const auto& [number, count] : swi_counts_) {
        lines.push_back({true, format("BIOS call 0x%02X: %llu times", number,
                                      static_cast<unsigned long long>(count))});
    }
    return lines;
}

std::uint32_t word_kept_across_reset(Console& old_console) {
    // read_main goes past the memory map, so the word comes from main memory whatever the old
    // console's TCM windows cover.
    return old_console.bus().read_main(Console::kResetWordAddress, 4);
}

void restore_word_kept_across_reset(Console& new_console, std::uint32_t word) {
    // Writes the saved word into the new console's main memory in the same way, so it is there
    // after the reset.
    new_console.bus().write_main(Console::kResetWordAddress, 4, word);
}

}  // namespace orvane::nds
