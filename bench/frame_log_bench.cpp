// What time accounting costs: a zone switch, the frame-end step with its frame log, a row
// added, and 600 cartridge frames without and with the frame log. Accounting, once on, stays on
// for the process, so the run without it comes first.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "app/frame_log.h"
#include "base/profile.h"

#ifdef ORVANE_TEST_CARTRIDGE
#include "nds/console.h"
#include "nds/headless_runner.h"
#include "rom/rom.h"
#endif

namespace {

using orvane::app::FrameDiagnostics;
using orvane::app::FrameFacts;
using orvane::app::FrameLog;
using orvane::app::FrameLogHeader;

// Each benchmark passes its own name, so the three CSV logs land in the system's temporary
// directory without overwriting each other.
std::filesystem::path bench_file(const char* name) {
    return std::filesystem::temp_directory_path() / name;
}

#ifdef ORVANE_TEST_CARTRIDGE

// The rom is kept whenever it loads, and the program only when it can also be made from it, so a
// present program implies a present rom.
struct Cartridge {
    std::optional<orvane::rom::Rom> rom;
    std::optional<orvane::nds::Program> program;
};

// Loaded on the first call only and shared by every iteration of both cartridge benchmarks, so
// loading and decoding stay out of the timings.
Cartridge& cartridge() {
    static Cartridge loaded = [] {
        Cartridge c;
        if (auto rom = orvane::rom::Rom::load(ORVANE_TEST_CARTRIDGE)) {
            if (auto program = orvane::nds::program_from_rom(*rom)) c.program = std::move(*program);
            c.rom = std::move(*rom);
        }
        return c;
    }();
    return loaded;
}

// 600 interpreted frames; with a frame log, every frame ends with the frame-end step.
void run_cartridge(benchmark::State& state, bool with_log) {
    Cartridge& c = cartridge();
    if (!c.program) {
        state.SkipWithError("the test cartridge was not built");
        return;
    }
    // A run meant to be without accounting would measure it anyway once an earlier benchmark in
    // this process has switched it on.
    if (!with_log && orvane::accounting_on()) {
        state.SkipWithError("accounting is already on in this process");
        return;
    }
    // The totals add up over all iterations; switch_ns holds the most recent log's own measure of
    // one switch.
    double total_us = 0, switches = 0, switch_ns = 0;
    for (auto _ : state) {
        orvane::nds::HeadlessRunner runner(*c.program, nullptr, c.rom->image());
        if (!runner.boot()) {
            state.SkipWithError("the console did not boot");
            return;
        }
        std::unique_ptr<FrameDiagnostics> diagnostics;
        if (with_log) {
            orvane::switch_accounting_on();
            diagnostics = std::make_unique<FrameDiagnostics>();
            diagnostics->open_frame_log(bench_file("orvane-bench-frames.csv"), false);
            switch_ns = diagnostics->frame_log()->switch_cost_ns();
            orvane::nds::Console& console = runner.console();
            diagnostics->begin_run(console.runtime().cycles(),
                                   console.runtime().counters().instructions_interpreted);
            std::uint64_t frame = 0;
            // The hook refers to this iteration's diagnostics, frame counter and the totals, so it
            // must not outlive them.
            console.frame_hook = [&] {
                orvane::ZoneScope host(orvane::kZoneHost);
                FrameFacts facts;
                facts.frame = ++frame;
                diagnostics->frame_end(facts, console.runtime().cycles(),
                                       console.runtime().counters().instructions_interpreted,
                                       [] { return FrameLogHeader{}; });
                const auto* row = diagnostics->last_row();
                // Each frame's row gives its total time in microseconds and its switch count,
                // which are summed for the counters below.
                total_us += (*row)[orvane::app::kColumnTotal];
                switches += (*row)[orvane::app::kColumnSwitches];
                return true;
            };
        }
        runner.run(600);
        // Cleared so the console does not keep a hook that points at this iteration's diagnostics.
        runner.console().frame_hook = nullptr;
    }
    if (with_log && total_us > 0) {
        // The share of the frames' time that the switches themselves took.
        state.counters["switch_share_percent"] = switches * switch_ns / 1000.0 / total_us * 100;
        // Spread over the 600 frames of each of the fixed three iterations.
        state.counters["switches_per_frame"] =
            switches / 600.0 / static_cast<double>(state.iterations());
        state.counters["switch_ns"] = switch_ns;
    }
}

void BM_CartridgeFramesWithoutLog(benchmark::State& state) {
    run_cartridge(state, false);
}
BENCHMARK(BM_CartridgeFramesWithoutLog)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CartridgeFramesWithLog(benchmark::State& state) {
    run_cartridge(state, true);
}
BENCHMARK(BM_CartridgeFramesWithLog)->Unit(benchmark::kMillisecond)->Iterations(3);

#endif

void BM_ZoneSwitch(benchmark::State& state) {
    orvane::switch_accounting_on();
    // Starts a frame profile in the ARM9 zone, so every loop pass switches away to the host zone
    // and back, which is two switches.
    orvane::begin_frame_profile(orvane::kZoneArm9);
    for (auto _ : state) {
        orvane::switch_zone(orvane::kZoneHost);
        orvane::switch_zone(orvane::kZoneArm9);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2);
    state.SetLabel("items: switches");
}
BENCHMARK(BM_ZoneSwitch);

void BM_FrameDiagnostics(benchmark::State& state) {
    orvane::switch_accounting_on();
    FrameDiagnostics diagnostics;
    diagnostics.open_frame_log(bench_file("orvane-bench-diagnostics.csv"), false);
    diagnostics.begin_run(0, 0);
    FrameFacts facts;
    std::uint64_t instructions = 0;
    for (auto _ : state) {
        ++facts.frame;
        // Advances by 560,190 per frame, the console's cycles per frame; it is passed as the cycle
        // count, and half of it stands for the instruction count.
        instructions += 560'190;
        diagnostics.frame_end(facts, instructions, instructions / 2,
                              [] { return FrameLogHeader{}; });
    }
}
BENCHMARK(BM_FrameDiagnostics)->Unit(benchmark::kMicrosecond);

void BM_FrameLogAddRow(benchmark::State& state) {
    FrameLog log(bench_file("orvane-bench-rows.csv"));
    // Started with an empty header and the frame row's column names; the row below has the same
    // number of columns.
    log.start({}, orvane::app::frame_row_columns());
    std::vector<double> row(orvane::app::kFrameColumns, 0);
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<double>(i * 37 % 1000);
    for (auto _ : state) {
        // Only the first column changes, so each added row differs from the one before.
        row[0] += 1;
        log.add_row(row);
    }
}
BENCHMARK(BM_FrameLogAddRow)->Unit(benchmark::kMicrosecond);

}  // namespace
