#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/profile.h"

struct SDL_Renderer;

namespace orvane::app {

class PerformanceReport;

// The frame row's columns: "frame", "total_us", the 24 zones, then the 31 counters and flags.
inline constexpr std::size_t kFrameColumns = 57;
const std::vector<std::string>& frame_row_columns();

// Column positions the report and the overlay read.
inline constexpr std::size_t kColumnFrame = 0;
inline constexpr std::size_t kColumnTotal = 1;
inline constexpr std::size_t kColumnFirstZone = 2;
inline constexpr std::size_t kColumnArm9Instructions = 26;
inline constexpr std::size_t kColumnInterpreted = 27;
inline constexpr std::size_t kColumnPolygons = 28;
inline constexpr std::size_t kColumnVertices = 29;
inline constexpr std::size_t kColumnTexturesUploaded = 35;
inline constexpr std::size_t kColumnGpuCaptures = 42;
inline constexpr std::size_t kColumnPictures = 43;
inline constexpr std::size_t kColumnSwitches = 44;
inline constexpr std::size_t kColumnShown = 45;
inline constexpr std::size_t kColumnGpu3d = 46;
inline constexpr std::size_t kColumn3dTop = 47;
inline constexpr std::size_t kColumn3dBottom = 48;
inline constexpr std::size_t kColumnCaptureMade = 49;
inline constexpr std::size_t kColumnCaptureShown = 50;

// What the game screen knows about the frame that ended, beside the time accounting.
struct FrameFacts {
    std::uint64_t frame = 0;
    // Instructions of the frame: all the processor counted, and those interpreted.
    std::uint64_t instructions = 0;
    std::uint64_t interpreted = 0;
    bool shown = false;
    bool gpu_3d = false;
    bool top_3d = false;
    bool bottom_3d = false;
    bool capture_shown = false;
    int scale = 1;
    bool main_on_top = false;
    // The window was read back for a capture file.
    bool window_read_back = false;
};

// One frame row from the facts and this thread's accounting state.
std::vector<double> make_frame_row(const FrameFacts& facts, const ProfileState& state,
                                   double ticks_per_us);

// The histogram bucket of a value: 1% wide logarithmic buckets, 0 for values not above 0.
std::size_t frame_log_bucket(double value);

// Nanoseconds a zone switch costs, measured on this thread's live state.
double measure_switch_cost_ns();

// The frame log file: a row a frame and, at the end, each column's average and 95th
// percentile from sums and histograms, so no row is kept in memory.
class FrameLog {
public:
    static constexpr std::size_t kBuckets = 2800;

    // Opens the file and measures the clock and the cost of a switch.
    explicit FrameLog(const std::filesystem::path& path);
    ~FrameLog();
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;

    bool is_open() const { return file_ != nullptr; }
    bool started() const { return started_; }
    double switch_cost_ns() const { return switch_cost_ns_; }
    std::uint64_t rows() const { return rows_; }

    void start(const std::vector<std::string>& comments, const std::vector<std::string>& columns);
    void add_row(std::span<const double> row);
    // Writes the summary when rows were written, and closes the file.
    void close();

private:
    struct Bucket {
        std::uint64_t count = 0;
        double sum = 0;
    };
    struct Column {
        std::string name;
        double sum = 0;
        std::vector<Bucket> histogram;
    };
    double percentile_95(const Column& column) const;

    std::FILE* file_ = nullptr;
    bool started_ = false;
    double ticks_per_us_ = 1;
    double switch_cost_ns_ = 0;
    std::uint64_t rows_ = 0;
    std::vector<Column> columns_;
};

// Writes a capture's row file: the column names, then the values. Whole values are written in
// full; others with six significant digits.
bool write_row_file(const std::filesystem::path& path, const std::vector<std::string>& columns,
                    std::span<const double> row);

// The frame overlay's lines.
std::vector<std::string> overlay_lines(std::uint64_t frame, bool held,
                                       const std::vector<double>* last_row,
                                       const std::string& gpu_name);
// Draws the lines in a box at the window's top left with the renderer's 2D drawing, then
// restores the renderer's scale, colour, blend mode, viewport and clipping.
void draw_frame_overlay(SDL_Renderer* renderer, const std::vector<std::string>& lines);

// The comment lines' facts.
struct FrameLogHeader {
    std::string gpu_driver = "none";
    std::string gpu_driver_version = "none";
    std::string gpu_device = "none";
    int window_width = 0;
    int window_height = 0;
    int resolution_3d = 1;
    std::string resolution_3d_setting;
    std::string filter;
    std::string renderer;
    bool gpu_3d = false;
    bool sync = false;
    bool vsync = false;
    std::string title;
};
std::vector<std::string> frame_log_comments(const FrameLogHeader& header, double switch_cost_ns);

// The time accounting's step at every frame end, with its users: the frame log, the last row
// for the overlay and the capture hotkey, and the performance report.
class FrameDiagnostics {
public:
    FrameDiagnostics();
    ~FrameDiagnostics();

    // Replaces any frame log with a new one at the path. Error: the file cannot be written.
    bool open_frame_log(const std::filesystem::path& path, bool sync);
    void set_report(PerformanceReport* report) { report_ = report; }
    // At the start of every run of the game: fresh counts for the new console.
    void begin_run(std::uint64_t instructions, std::uint64_t interpreted);

    // Step 13 of the frame end. `header` is asked for only once, when the log starts.
    template <typename HeaderFn>
    void frame_end(FrameFacts facts, std::uint64_t instructions, std::uint64_t interpreted,
                   HeaderFn&& header) {
        if (!accounting_on()) return;
        switch_zone(profile_state.current_zone);
        if (log_ && !log_->started() && log_->is_open())
            log_->start(frame_log_comments(header(), log_->switch_cost_ns()), frame_row_columns());
        end_frame(facts, instructions, interpreted);
    }

    // The capture hotkey's row file for frame N: written now when the last row is that frame's,
    // else at the next frame end.
    void request_row_file(const std::filesystem::path& path, std::uint64_t frame);
    const std::vector<double>* last_row() const { return last_row_ ? &*last_row_ : nullptr; }
    FrameLog* frame_log() { return log_ ? &*log_ : nullptr; }
    void close_frame_log() { log_.reset(); }

private:
    void end_frame(FrameFacts& facts, std::uint64_t instructions, std::uint64_t interpreted);
    void write_pending_row_file();

    std::optional<FrameLog> log_;
    PerformanceReport* report_ = nullptr;
    std::optional<std::vector<double>> last_row_;
    std::optional<std::filesystem::path> pending_row_file_;
    std::uint64_t instructions_before_ = 0;
    std::uint64_t interpreted_before_ = 0;
};

}  // namespace orvane::app
