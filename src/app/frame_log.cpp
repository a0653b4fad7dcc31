/*
 * Turns each frame's time accounting and counters into one row of numbers and hands that row to
 * its users. FrameDiagnostics::frame_end starts the frame log on the first row. end_frame then
 * builds the row with make_frame_row, appends it to the FrameLog and passes it to the performance
 * report. It also keeps the row as the last row, for the overlay and for a pending capture row
 * file, and then clears the accounting. FrameLog writes rows as comma-separated text and keeps
 * only per-column sums and logarithmic histograms, from which close writes averages and 95th
 * percentiles. begin_run must come before a run's first frame end, so instruction counts become
 * per-frame differences.
 */
#include "app/frame_log.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/log.h"
#include "app/overlay_font.h"
#include "app/performance_report.h"
#include "base/text.h"

namespace orvane::app {

namespace {

// Each round makes two switches, so the measurement averages over 200,000 switches.
constexpr int kSwitchRounds = 100'000;

// Whole values in full ("%.6g" would turn frame 1234567 into 1.23457e+06); others with six
// significant digits.
std::string row_file_value(double value) {
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
        return format("%.0f", value);
    return format("%.6g", value);
}

std::string join(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) text += separator;
        text += parts[i];
    }
    return text;
}

}  // namespace

// The names follow make_frame_row's push order exactly: two fixed names, one per zone, then these
// 31.
const std::vector<std::string>& frame_row_columns() {
    static const std::vector<std::string> columns = [] {
        std::vector<std::string> names = {"frame", "total_us"};
        for (const char* zone : kZoneColumns) names.emplace_back(zone);
        for (const char* name : {"arm9_instructions",
                                 "interpreted_instructions",
                                 "polygons",
                                 "vertices",
                                 "gpu_vertices",
                                 "scene_draws",
                                 "scene_textures",
                                 "textures_decoded",
                                 "decoded_bytes",
                                 "textures_uploaded",
                                 "texture_bytes",
                                 "screen_bytes",
                                 "video_bytes",
                                 "vertex_bytes",
                                 "bank_bytes",
                                 "raster_bytes",
                                 "gpu_captures",
                                 "pictures",
                                 "timer_switches",
                                 "shown",
                                 "gpu_3d",
                                 "3d_top",
                                 "3d_bottom",
                                 "capture_made",
                                 "capture_shown",
                                 "raster_ran",
                                 "edge_marking",
                                 "anti_aliasing",
                                 "fog",
                                 "scale",
                                 "main_on_top"})
            names.emplace_back(name);
        return names;
    }();
    return columns;
}

std::vector<double> make_frame_row(const FrameFacts& facts, const ProfileState& state,
                                   double ticks_per_us) {
    std::vector<double> row;
    row.reserve(kFrameColumns);
    row.push_back(static_cast<double>(facts.frame));
    // total_us is the sum of all zones, so the zone columns add up to it. Example: at 10 ticks a
    // microsecond, zones of 3000 and 7000 ticks give 300 and 700 us, and 1000 us in total.
    std::uint64_t total_ticks = 0;
    for (std::uint64_t ticks : state.zone_ticks) total_ticks += ticks;
    row.push_back(static_cast<double>(total_ticks) / ticks_per_us);
    for (std::uint64_t ticks : state.zone_ticks)
        row.push_back(static_cast<double>(ticks) / ticks_per_us);
    // The arm9_instructions column holds the instructions that were not interpreted. The guard
    // gives 0 instead of wrapping around when the interpreted count exceeds the total.
    const std::uint64_t translated =
        facts.instructions > facts.interpreted ? facts.instructions - facts.interpreted : 0;
    row.push_back(static_cast<double>(translated));
    row.push_back(static_cast<double>(facts.interpreted));
    const ProfileCounters& c = state.counters;
    for (std::uint64_t value :
         {c.polygons, c.vertices, c.gpu_vertices, c.scene_draws, c.scene_textures,
          c.textures_decoded, c.decoded_bytes, c.textures_uploaded, c.texture_bytes, c.screen_bytes,
          c.video_bytes, c.vertex_bytes, c.bank_bytes, c.raster_bytes, c.gpu_captures, c.pictures,
          state.switches})
        row.push_back(static_cast<double>(value));
    // Flags are stored as 1.0 or 0.0 so the row stays all numbers.
    for (bool flag : {facts.shown, facts.gpu_3d, facts.top_3d, facts.bottom_3d, state.capture_made,
                      facts.capture_shown, state.raster_ran, state.edge_marking,
                      state.anti_aliasing, state.fog})
        row.push_back(flag ? 1.0 : 0.0);
    row.push_back(static_cast<double>(facts.scale));
    row.push_back(facts.main_on_top ? 1.0 : 0.0);
    return row;
}

std::size_t frame_log_bucket(double value) {
    // The negated test also sends NaN to bucket 0.
    if (!(value > 0)) return 0;
    // Example: the value 100 gives ln(101)/ln(1.01), about 463.8, so it lands in bucket 463.
    const double bucket = std::floor(std::log1p(value) / std::log(1.01));
    // Values from about 1.2e12 upward, and infinity, all land in the top bucket, 2799.
    if (!(bucket < static_cast<double>(FrameLog::kBuckets - 1))) return FrameLog::kBuckets - 1;
    return static_cast<std::size_t>(bucket);
}

double measure_switch_cost_ns() {
    const int before = profile_state.current_zone;
    const std::uint64_t start = read_ticks();
    for (int i = 0; i < kSwitchRounds; ++i) {
        switch_zone(kZoneHost);
        switch_zone(kZoneArm9);
    }
    const std::uint64_t ticks = read_ticks() - start;
    // The zone that was current before the measurement is restored, so the caller's accounting
    // continues where it was.
    switch_zone(before);
    // Ticks become microseconds, then nanoseconds, then are divided by the 200,000 switches.
    // Example: 2,000,000 ticks at 100 ticks a microsecond is 20,000 us, or 100 ns a switch.
    return static_cast<double>(ticks) / ticks_per_us() * 1000.0 / (2.0 * kSwitchRounds);
}

FrameLog::FrameLog(const std::filesystem::path& path) {
#ifdef _WIN32
    // On Windows the path's native string is wide, so the wide-character open is used. A failed
    // open leaves file_ null, which is_open reports.
    file_ = _wfopen(path.c_str(), L"wb");
#else
    file_ = std::fopen(path.c_str(), "wb");
#endif
    // Measured even when the file did not open.
    ticks_per_us_ = ticks_per_us();
    switch_cost_ns_ = measure_switch_cost_ns();
}

FrameLog::~FrameLog() {
    close();
}

void FrameLog::start(const std::vector<std::string>& comments,
                     const std::vector<std::string>& columns) {
    // started_ and the column statistics are set up even without a file; only the header text
    // needs one.
    started_ = true;
    columns_.clear();
    for (const std::string& name : columns)
        columns_.push_back({name, 0, std::vector<Bucket>(kBuckets)});
    if (!file_) return;
    std::string text;
    for (const std::string& line : comments) text += "# " + line + "\n";
    text += join(columns, ",") + "\n";
    std::fwrite(text.data(), 1, text.size(), file_);
}

void FrameLog::add_row(std::span<const double> row) {
    // Rows are counted and summarized even when there is no file.
    ++rows_;
    std::string line;
    line.reserve(row.size() * 8);
    char number[64];
    for (std::size_t i = 0; i < row.size(); ++i) {
        const double value = row[i];
        // Values past the named columns are written to the file but enter no sum or histogram.
        if (i < columns_.size()) {
            Column& column = columns_[i];
            column.sum += value;
            Bucket& bucket = column.histogram[frame_log_bucket(value)];
            ++bucket.count;
            bucket.sum += value;
        }
        if (i != 0) line += ',';
        // The log rounds every value to a whole number; a negative snprintf result appends
        // nothing.
        int length = std::snprintf(number, sizeof number, "%.0f", value);
        line.append(number, static_cast<std::size_t>(std::max(length, 0)));
    }
    line += '\n';
    if (!file_) return;
    std::fwrite(line.data(), 1, line.size(), file_);
    // Flushed every 60 rows, so most of the log is already on disk if the program stops abruptly.
    if (rows_ % 60 == 0) std::fflush(file_);
}

double FrameLog::percentile_95(const Column& column) const {
    // The smallest row count that covers 95%, for example 95 of 100 rows. Buckets are then walked
    // from the smallest values until that many have been seen.
    const std::uint64_t target =
        static_cast<std::uint64_t>(std::ceil(0.95 * static_cast<double>(rows_)));
    std::uint64_t seen = 0;
    for (const Bucket& bucket : column.histogram) {
        if (bucket.count == 0) continue;
        seen += bucket.count;
        // The result is the mean of the values in the bucket that reaches the target, so it lies
        // within that bucket's 1% width.
        if (seen >= target) return bucket.sum / static_cast<double>(bucket.count);
    }
    // Reached only when fewer values than the target entered this column's histogram.
    return 0;
}

void FrameLog::close() {
    // A second call, such as the destructor's after an explicit close, does nothing.
    if (!file_) return;
    if (rows_ > 0 && !columns_.empty()) {
        const double rows = static_cast<double>(rows_);
        std::string text = format(
            "\n# summary of %llu frames: the average, then the 95th "
            "percentile, of each column\n",
            static_cast<unsigned long long>(rows_));
        std::vector<double> p95(columns_.size());
        text += "average";
        // Column 0, the frame number, is skipped, and the labels average and p95 take its place,
        // so the summary values line up under the header's columns.
        for (std::size_t i = 1; i < columns_.size(); ++i)
            text += format(",%.1f", columns_[i].sum / rows);
        text += "\np95";
        for (std::size_t i = 1; i < columns_.size(); ++i) {
            p95[i] = percentile_95(columns_[i]);
            text += format(",%.1f", p95[i]);
        }
        text += "\n";
        std::optional<std::size_t> costliest;
        std::optional<std::size_t> total;
        for (std::size_t i = 1; i < columns_.size(); ++i) {
            const std::string& name = columns_[i].name;
            if (name == "total_us") {
                total = i;
                continue;
            }
            // Only columns whose names end in "_us" count as times; total_us is kept apart as the
            // denominator.
            if (name.size() < 3 || name.compare(name.size() - 3, 3, "_us") != 0) continue;
            if (!costliest || columns_[i].sum > columns_[*costliest].sum) costliest = i;
        }
        if (costliest) {
            const double average = columns_[*costliest].sum / rows;
            const double total_average = total ? columns_[*total].sum / rows : 0;
            // Example: a column averaging 4.0 us of a 10.0 us total is reported as 40.0%.
            text += format(
                "# costliest column: %s, average %.1f us of %.1f us a frame (%.1f%%); "
                "p95 %.1f us\n",
                columns_[*costliest].name.c_str(), average, total_average,
                total_average > 0 ? average / total_average * 100.0 : 0.0, p95[*costliest]);
        }
        std::fwrite(text.data(), 1, text.size(), file_);
    }
    std::fclose(file_);
    file_ = nullptr;
}

bool write_row_file(const std::filesystem::path& path, const std::vector<std::string>& columns,
                    std::span<const double> row) {
    std::string text = join(columns, ",") + "\n";
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i != 0) text += ',';
        text += row_file_value(row[i]);
    }
    text += "\n";
#ifdef _WIN32
    std::FILE* file = _wfopen(path.c_str(), L"wb");
#else
    std::FILE* file = std::fopen(path.c_str(), "wb");
#endif
    // Returns false when the file cannot be opened, when fewer bytes are written than the text
    // holds, or when closing fails. An opened file is closed in every case.
    if (!file) return false;
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    written = std::fclose(file) == 0 && written;
    return written;
}

std::vector<std::string> overlay_lines(std::uint64_t frame, bool held,
                                       const std::vector<double>* last_row,
                                       const std::string& gpu_name) {
    std::vector<std::string> lines;
    lines.push_back(
        format("frame %llu%s", static_cast<unsigned long long>(frame), held ? "  HELD" : ""));
    // A row shorter than the full layout is treated as no row at all.
    if (last_row && last_row->size() >= kFrameColumns) {
        const std::vector<double>& row = *last_row;
        lines.push_back(format("host %.2f ms (frame %llu)", row[kColumnTotal] / 1000.0,
                               static_cast<unsigned long long>(row[kColumnFrame])));
        // The three largest zones, the first on a tie.
        std::vector<std::size_t> zones;
        for (std::size_t i = 0; i < static_cast<std::size_t>(kZoneCount); ++i) zones.push_back(i);
        // Sorts in descending order; stable_sort keeps the lower zone index first when times are
        // equal.
        std::stable_sort(zones.begin(), zones.end(), [&row](std::size_t a, std::size_t b) {
            return row[kColumnFirstZone + a] > row[kColumnFirstZone + b];
        });
        std::string line;
        for (std::size_t i = 0; i < 3; ++i) {
            std::string name = kZoneColumns[zones[i]];
            // Drops the last three characters of the zone's column name before showing it; times
            // are shown in milliseconds.
            name.resize(name.size() - 3);
            if (i != 0) line += "  ";
            line += format("%s %.2f", name.c_str(), row[kColumnFirstZone + zones[i]] / 1000.0);
        }
        lines.push_back(line);
    } else {
        lines.push_back("no frame-log row yet");
    }
    lines.push_back(gpu_name.empty() ? "GPU: none" : "GPU: " + gpu_name);
    return lines;
}

void draw_frame_overlay(SDL_Renderer* renderer, const std::vector<std::string>& lines) {
    if (!renderer || lines.empty()) return;
    float scale_x = 1, scale_y = 1;
    Uint8 r = 0, g = 0, b = 0, a = 0;
    SDL_BlendMode blend = SDL_BLENDMODE_NONE;
    SDL_Rect viewport{}, clip{};
    // Everything the drawing changes is read here and set back at the end, so the caller's
    // rendering state is unaffected.
    SDL_RenderGetScale(renderer, &scale_x, &scale_y);
    SDL_GetRenderDrawColor(renderer, &r, &g, &b, &a);
    SDL_GetRenderDrawBlendMode(renderer, &blend);
    SDL_RenderGetViewport(renderer, &viewport);
    const bool clipped = SDL_RenderIsClipEnabled(renderer) == SDL_TRUE;
    SDL_RenderGetClipRect(renderer, &clip);

    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer, &width, &height);
    // An integer scale for every 480 output rows, at least 1: a 1080-row output draws at scale 2.
    const int scale = std::max(1, height / 480);
    SDL_RenderSetViewport(renderer, nullptr);
    SDL_RenderSetClipRect(renderer, nullptr);
    SDL_RenderSetScale(renderer, static_cast<float>(scale), static_cast<float>(scale));

    std::size_t longest = 0;
    for (const std::string& line : lines) longest = std::max(longest, line.size());
    // In scaled pixels: 8 per character plus 6 wide, 10 per line plus 4 high. Text starts at 7,
    // which is 3 pixels inside the box.
    const SDL_Rect box{4, 4, static_cast<int>(8 * longest + 6),
                       static_cast<int>(10 * lines.size() + 4)};
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 190);
    SDL_RenderFillRect(renderer, &box);

    SDL_SetRenderDrawColor(renderer, 255, 255, 160, 255);
    std::vector<SDL_Point> points;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int y0 = 7 + 10 * static_cast<int>(i);
        for (std::size_t c = 0; c < lines[i].size(); ++c) {
            const std::array<std::uint8_t, 8>& glyph = overlay_glyph(lines[i][c]);
            const int x0 = 7 + 8 * static_cast<int>(c);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    if (glyph[y] & (0x80 >> x)) points.push_back({x0 + x, y0 + y});
        }
    }
    if (!points.empty())
        SDL_RenderDrawPoints(renderer, points.data(), static_cast<int>(points.size()));

    SDL_RenderSetScale(renderer, scale_x, scale_y);
    SDL_SetRenderDrawColor(renderer, r, g, b, a);
    SDL_SetRenderDrawBlendMode(renderer, blend);
    SDL_RenderSetViewport(renderer, &viewport);
    // The clip rectangle is put back only when clipping was on before; otherwise clipping stays
    // off.
    SDL_RenderSetClipRect(renderer, clipped ? &clip : nullptr);
}

std::vector<std::string> frame_log_comments(const FrameLogHeader& h, double switch_cost_ns) {
    // The resolution factor is at least 1. Example: factor 2 is reported as 512 x 384.
    const int f = std::max(1, h.resolution_3d);
    return {
        format(
            "Orvane frame log | GPU driver: %s, %s | device: %s | window: %d x %d | 3D resolution: "
            "%dx (%d x %d, setting %s) | screen filter: %s | renderer: %s, 3D by %s | mode: %s",
            h.gpu_driver.c_str(), h.gpu_driver_version.c_str(), h.gpu_device.c_str(),
            h.window_width, h.window_height, f, 256 * f, 192 * f, h.resolution_3d_setting.c_str(),
            h.filter.c_str(), h.renderer.empty() ? "none" : h.renderer.c_str(),
            h.gpu_3d ? "the graphics hardware" : "the processor",
            h.sync ? "sync (each GPU pass is waited for: its time is its GPU time; the frame "
                     "rate is lower)"
                   : "normal (CPU times only: GPU passes are not waited for)"),
        format("times in microseconds, each frame split so that the times add up to total_us; "
               "the timer costs about %.0f ns a switch (timer_switches); vsync %s; game code: %s",
               switch_cost_ns, h.vsync ? "on" : "off", h.title.c_str()),
    };
}

FrameDiagnostics::FrameDiagnostics() = default;
FrameDiagnostics::~FrameDiagnostics() = default;

bool FrameDiagnostics::open_frame_log(const std::filesystem::path& path, bool sync) {
    // The old log is destroyed first, so its summary is written and its file closed before the new
    // file opens.
    log_.reset();
    log_.emplace(path);
    // A log whose file did not open is dropped, and sync mode changes only on success.
    if (!log_->is_open()) {
        log_.reset();
        return false;
    }
    profile_state.sync_mode = sync;
    return true;
}

void FrameDiagnostics::begin_run(std::uint64_t instructions, std::uint64_t interpreted) {
    // Baselines, so the first frame's counts are differences from this run's start rather than
    // from an earlier console.
    instructions_before_ = instructions;
    interpreted_before_ = interpreted;
    if (accounting_on()) begin_frame_profile(kZoneArm9);
}

void FrameDiagnostics::end_frame(FrameFacts& facts, std::uint64_t instructions,
                                 std::uint64_t interpreted) {
    // Example: 5,000,000 counted before and 5,300,000 now gives 300,000 for this frame.
    facts.instructions = instructions - instructions_before_;
    facts.interpreted = interpreted - interpreted_before_;
    instructions_before_ = instructions;
    interpreted_before_ = interpreted;
    ProfileState& state = profile_state;
    std::vector<double> row = make_frame_row(facts, state, ticks_per_us());
    if (log_) log_->add_row(row);
    if (report_)
        report_->record_frame(row, state.counters.pipelines_created, facts.window_read_back);
    // last_row_ is replaced before the pending row file is written, so a request made for this
    // frame gets this frame's row.
    last_row_ = std::move(row);
    write_pending_row_file();
    // The accounting is cleared only after every user has received the row.
    clear_frame_profile();
}

void FrameDiagnostics::request_row_file(const std::filesystem::path& path, std::uint64_t frame) {
    pending_row_file_ = path;
    // A request for any other frame waits for the next frame end and then takes that frame's row.
    // A newer request replaces the pending path.
    if (last_row_ && static_cast<std::uint64_t>((*last_row_)[kColumnFrame]) == frame)
        write_pending_row_file();
}

void FrameDiagnostics::write_pending_row_file() {
    if (!pending_row_file_ || !last_row_) return;
    if (!write_row_file(*pending_row_file_, frame_row_columns(), *last_row_))
        log_warning("window", "cannot write " + path_to_utf8(*pending_row_file_));
    // The request is dropped even when writing failed, so it is not retried.
    pending_row_file_.reset();
}

}  // namespace orvane::app
