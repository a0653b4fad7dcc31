#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "app/gpu_facts.h"

namespace orvane::app {

enum FrameEvent : std::uint32_t {
    kEventPathSwitch = 1,
    kEventNewScene = 2,
    kEventAtlasRefill = 4,
    kEventPipelineCreation = 8,
    kEventCapture = 16,
};

// One frame of the report, from its frame row.
struct FrameRecord {
    std::uint64_t frame = 0;
    double total = 0;
    std::array<float, 24> zones{};
    std::uint32_t polygons = 0;
    std::uint32_t vertices = 0;
    bool shown = false;
    bool top_3d = false;
    bool bottom_3d = false;
    bool capture_shown = false;
    bool top_2d_gpu = false;
    bool bottom_2d_gpu = false;
    bool gpu_3d = false;
    std::uint32_t events = 0;
};

struct ReportProblem {
    std::uint64_t frame = 0;
    std::string kind;
    std::string text;
};

// The statistics of one column, in milliseconds.
struct ColumnStatistics {
    std::string name;
    double mean = 0;
    double median = 0;
    double p95 = 0;
    double p99 = 0;
    double max = 0;
    double share = 0;
};

struct Spike {
    std::uint64_t first_frame = 0;
    std::uint64_t frames = 0;
    double peak_ms = 0;
    double mean_ms = 0;
    std::uint32_t at_start = 0;
    int grew_most = 0;
};

// The system's facts for the report's first section.
struct SystemFacts {
    std::string os;
    std::string cpu;  // empty when unknown
    int cpu_cores = 0;
    int cpu_threads = 0;
    std::uint64_t ram_mb = 0;
};

// The settings in force, for the "settings" section.
struct ReportSettings {
    std::int64_t scale = 1;
    std::string resolution_3d_setting;
    int resolution_3d = 1;
    bool widescreen = false;
    std::string widescreen_hud;
    bool gpu_3d = false;
    bool gpu_2d_top = false;
    bool gpu_2d_bottom = false;
    std::string filter;
    std::string textures;
    std::string arrangement;
    int window_width = 0;
    int window_height = 0;
    bool fullscreen = false;
    bool vsync = false;
    std::string present_mode = "off";
    bool unthrottled = false;
    bool frame_log_sync = false;
    std::string code;
};

// Everything the report says beside the frames.
struct ReportContext {
    SystemFacts system;
    std::string platform;  // SDL's platform name
    std::string version;
    std::string build_type;
    std::string commit;
    std::string sdl_version;
    bool has_gpu_device = false;
    GpuFacts gpu;
    std::string renderer;  // the 2D renderer's name
    std::vector<std::string> start_fallbacks;
    std::string hardware_3d_problem;
    std::vector<KnownGpuIssue> matched_issues;
    bool workarounds_on = true;
    ReportSettings settings;
    bool sync_mode = false;
};

// A JSON string of the text; invalid UTF-8 becomes U+FFFD.
std::string json_string(const std::string& text);
// A number as the report writes it: null when not finite, whole ones in full, others with
// three decimals.
std::string json_number(double value);

// Collects a record a frame during the whole game and writes the report at its end.
class PerformanceReport {
public:
    static constexpr std::size_t kMostRecords = 400'000;
    static constexpr std::size_t kMostProblems = 200;

    // From the frame row at every frame end.
    void record_frame(std::span<const double> row, std::uint64_t pipelines_created,
                      bool window_read_back);
    void record(const FrameRecord& record);
    void add_problem(std::uint64_t frame, std::string kind, std::string text);

    const std::vector<FrameRecord>& records() const { return records_; }
    std::uint64_t left_out() const { return left_out_; }
    const std::vector<ReportProblem>& problems() const { return problems_; }

    // The total, then each zone; empty without records.
    std::vector<ColumnStatistics> statistics() const;
    std::vector<Spike> spikes() const;
    // Indexes of the records with the largest totals, largest first, at most 20.
    std::vector<std::size_t> slowest() const;
    std::string verdict(const std::vector<ColumnStatistics>& statistics, bool vsync,
                        bool sync_mode) const;

    std::string document(const ReportContext& context) const;
    // Writes the document; logs and prints where it went. False when it cannot be written.
    bool write(const std::filesystem::path& path, const ReportContext& context) const;

private:
    std::vector<FrameRecord> records_;
    std::uint64_t left_out_ = 0;
    std::vector<ReportProblem> problems_;
};

}  // namespace orvane::app
