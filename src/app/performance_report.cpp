/*
 * Gathers one record per frame of host timing, then derives from them per-column statistics,
 * spikes, the slowest frames and a one-line verdict, and writes all of it as a JSON report.
 * record() marks path switches and new scenes by comparing each frame with the one before it, so
 * frames must be recorded in order. Sections for the system, GPU, known GPU issues and settings
 * come from the ReportContext given to document(). The JSON text is assembled by hand, using
 * json_string and json_number for values.
 */
#include "app/performance_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/frame_log.h"
#include "app/log.h"
#include "base/profile.h"
#include "base/text.h"

namespace orvane::app {

namespace {

// At most 20 frames are listed as slowest and at most 100 spikes are listed, though spikes_total
// counts every spike.
constexpr std::size_t kSlowestListed = 20;
constexpr std::size_t kSpikesListed = 100;
// Zone indices that verdict() leaves out of, or adds to, the busy and GPU shares.
constexpr int kZonePaceWait = 23;
constexpr int kZoneVsyncWait = 20;
constexpr int kZonePresentGpu = 22;

// A zone's report name: its column name without "_us".
std::string zone_name(int zone) {
    std::string name = kZoneColumns[static_cast<std::size_t>(zone)];
    // Drops the last three characters, so "x_us" becomes "x"; the column name must be at least
    // that long.
    name.resize(name.size() - 3);
    return name;
}

// The value at position ceil(p x n), counting from 1, within the sorted values.
double at_position(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    // Nearest rank: with 10 values, p = 0.95 gives ceil(9.5) = 10, the largest, and p = 0.5 gives
    // position 5. The clamp keeps p = 0 on the first value.
    const double position = std::ceil(p * static_cast<double>(sorted.size()));
    const std::size_t index =
        static_cast<std::size_t>(std::clamp(position, 1.0, static_cast<double>(sorted.size())));
    return sorted[index - 1];
}

// The values are taken by copy so they can be sorted without touching the caller's.
double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return at_position(values, 0.5);
}

// Zone times and the total of a record by column: -1 the total, else the zone.
double column_value(const FrameRecord& record, int column) {
    return column < 0 ? record.total : static_cast<double>(record.zones[column]);
}

std::string events_text(std::uint32_t events) {
    static const char* const kNames[] = {"path switch", "new scene", "atlas refill",
                                         "pipeline creation", "capture"};
    std::string text;
    // Bit n names kNames[n], lowest bit first, so events 0b101 give "path switch, capture"; higher
    // bits are ignored.
    for (unsigned bit = 0; bit < 5; ++bit) {
        if (!(events & (1u << bit))) continue;
        if (!text.empty()) text += ", ";
        text += kNames[bit];
    }
    return text;
}

std::string screens_text(const FrameRecord& r) {
    std::string text = r.top_3d && r.bottom_3d ? "3D on both screens"
                       : r.top_3d              ? "3D on the top screen"
                       : r.bottom_3d           ? "3D on the bottom screen"
                                               : "2D only";
    if (r.capture_shown) text += ", a capture shown";
    if (!r.shown) text += ", not shown";
    return text;
}

std::string path_text(const FrameRecord& r) {
    auto by = [](bool gpu) { return gpu ? "GPU" : "processor"; };
    return std::string("top 2D ") + by(r.top_2d_gpu) + ", bottom 2D " + by(r.bottom_2d_gpu) +
           ", 3D " + by(r.gpu_3d);
}

std::string costliest_text(const FrameRecord& r) {
    // Zone indices are sorted by descending time. Stable sorting keeps the lower index first among
    // equal times, and the top three are printed with microseconds turned into milliseconds.
    std::array<int, 24> zones{};
    for (int i = 0; i < 24; ++i) zones[static_cast<std::size_t>(i)] = i;
    std::stable_sort(zones.begin(), zones.end(),
                     [&r](int a, int b) { return r.zones[a] > r.zones[b]; });
    std::string text;
    for (std::size_t i = 0; i < 3; ++i) {
        if (i != 0) text += ", ";
        text += format("%s %.2f ms", zone_name(zones[i]).c_str(), r.zones[zones[i]] / 1000.0);
    }
    return text;
}

// A section's entries: key, value and whether the value is text.
struct Entry {
    std::string key;
    std::string value;
    bool text;
};
// Entries keep their insertion order, which becomes the key order in the report.
struct Section {
    std::string name;
    std::string summary;
    std::vector<Entry> entries;

    void text(std::string key, std::string value) {
        entries.push_back({std::move(key), std::move(value), true});
    }
    void number(std::string key, double value) {
        // Non-finite values become null through json_number.
        entries.push_back({std::move(key), json_number(value), false});
    }
    void flag(std::string key, bool value) {
        entries.push_back({std::move(key), value ? "true" : "false", false});
    }
};

std::string entry_value(const Entry& entry) {
    return entry.text ? json_string(entry.value) : entry.value;
}

// One list line: an object on one line.
std::string object_line(const std::vector<Entry>& entries) {
    // An empty list gives "{}".
    std::string line = "{";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i != 0) line += ", ";
        line += json_string(entries[i].key) + ": " + entry_value(entries[i]);
    }
    return line + "}";
}

std::string list_lines(const std::vector<std::string>& lines, const char* indent) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += indent + lines[i] + (i + 1 < lines.size() ? ",\n" : "\n");
    return text;
}

Section system_section(const ReportContext& c) {
    Section s{"system", {}, {}};
    const SystemFacts& sys = c.system;
    // ram_mb / 1024 gives gigabytes, so 16384 MB prints as 16.0 GB.
    s.summary = format("%s; %s, %d cores, %d threads; %.1f GB of memory; %s build %s",
                       sys.os.c_str(), sys.cpu.empty() ? "processor unknown" : sys.cpu.c_str(),
                       sys.cpu_cores, sys.cpu_threads, static_cast<double>(sys.ram_mb) / 1024.0,
                       c.build_type.c_str(), c.version.c_str());
    s.text("os", sys.os);
    s.text("platform", c.platform);
    s.text("cpu", sys.cpu.empty() ? "unknown" : sys.cpu);
    s.number("cpu_cores", sys.cpu_cores);
    s.number("cpu_threads", sys.cpu_threads);
    s.number("ram_mb", static_cast<double>(sys.ram_mb));
    s.text("version", c.version);
    s.text("build_type", c.build_type);
    s.text("commit", c.commit);
    s.text("sdl", c.sdl_version);
    return s;
}

Section gpu_section(const ReportContext& c) {
    Section s{"gpu", {}, {}};
    const GpuFacts& g = c.gpu;
    const std::string renderer = c.renderer.empty() ? "none" : c.renderer;
    // The summary names the backend and device when a GPU device exists, or otherwise the
    // renderer, which is "none" when empty.
    s.summary = c.has_gpu_device ? g.backend + ": " + (g.name.empty() ? "name unknown" : g.name)
                                 : "no SDL GPU device; renderer " + renderer;
    if (!g.device_type.empty()) s.summary += " (" + g.device_type + ")";
    const std::string version = driver_version_text(g);
    // The driver's own name and version are preferred; SDL's driver details are used only when
    // both are empty.
    if (!g.driver_name.empty() || !version.empty())
        s.summary += ", driver " + g.driver_name + " " + version;
    else if (!g.sdl_driver_version.empty())
        s.summary += ", driver " + g.sdl_driver_name + " " + g.sdl_driver_version;
    if (g.video_memory != 0)
        s.summary += ", " + std::to_string(g.video_memory / (1024 * 1024)) + " MB";

    std::string fallbacks;
    for (const std::string& fallback : c.start_fallbacks)
        fallbacks += (fallbacks.empty() ? "" : "; ") + fallback;
    s.text("backend", g.backend.empty() ? "none" : g.backend);
    s.text("renderer", renderer);
    s.text("name", g.name);
    s.text("vendor", vendor_name(g.vendor_id));
    s.text("vendor_id", format("0x%04x", g.vendor_id));
    s.text("device_id", format("0x%04x", g.device_id));
    s.text("device_type", g.device_type.empty() ? "unknown" : g.device_type);
    s.number("driver_id", g.driver_id);
    s.text("driver_name", g.driver_name);
    s.text("driver_info", g.driver_info);
    s.number("driver_version_raw", g.driver_version);
    s.text("driver_version", version);
    // The scheme is named only when there is a raw version to read it from.
    s.text("driver_version_scheme", g.driver_version != 0 ? driver_version_scheme(g) : "");
    s.text("api_version", g.api_version != 0 ? api_version_text(g.api_version) : "");
    s.number("vram_mb", static_cast<double>(g.video_memory / (1024 * 1024)));
    s.text("sdl_driver_name", g.sdl_driver_name);
    s.text("sdl_driver_version", g.sdl_driver_version);
    s.text("sdl_driver_info", g.sdl_driver_info);
    s.text("start_fallbacks", fallbacks);
    s.text("hardware_3d_problem", c.hardware_3d_problem);
    return s;
}

Section known_issues_section(const ReportContext& c) {
    Section s{"known_gpu_issues", {}, {}};
    std::uint32_t flags = 0;
    // The workaround flags of all matched issues are combined, so a workaround named by several
    // issues appears once.
    for (const KnownGpuIssue& issue : c.matched_issues) flags |= issue.workarounds;
    const std::string applied = c.workarounds_on ? workaround_text(flags) : "";
    if (c.matched_issues.empty()) {
        s.summary = "no known GPU issue matches";
    } else {
        s.summary = std::to_string(c.matched_issues.size()) +
                    " known GPU issue(s) match; workarounds " +
                    (c.workarounds_on ? applied : std::string("switched off"));
    }
    s.number("matched", static_cast<double>(c.matched_issues.size()));
    s.flag("workarounds_on", c.workarounds_on);
    s.text("workarounds_applied", applied);
    for (std::size_t i = 0; i < c.matched_issues.size(); ++i) {
        const KnownGpuIssue& issue = c.matched_issues[i];
        // Issues are numbered from 1 as issue_1, issue_2 and so on, in the context's order.
        s.text("issue_" + std::to_string(i + 1),
               issue.text + " -> " + workaround_text(issue.workarounds));
    }
    return s;
}

Section settings_section(const ReportContext& c) {
    Section s{"settings", {}, {}};
    const ReportSettings& r = c.settings;
    auto by = [](bool gpu) { return gpu ? "gpu" : "processor"; };
    s.summary = format(
        "scale %lld, 3D %dx (%s), widescreen %s (HUD %s), 3D by %s, 2D top %s / bottom %s, "
        "filter %s, textures %s, window %d x %d%s, vsync %s",
        static_cast<long long>(r.scale), r.resolution_3d, r.resolution_3d_setting.c_str(),
        r.widescreen ? "on" : "off", r.widescreen_hud.c_str(), by(r.gpu_3d), by(r.gpu_2d_top),
        by(r.gpu_2d_bottom), r.filter.c_str(), r.textures.c_str(), r.window_width, r.window_height,
        r.fullscreen ? " full screen" : "", r.vsync ? "on" : "off");
    s.number("scale", static_cast<double>(r.scale));
    s.text("resolution_3d_setting", r.resolution_3d_setting);
    s.number("resolution_3d", r.resolution_3d);
    s.flag("widescreen", r.widescreen);
    s.text("widescreen_hud", r.widescreen_hud);
    s.text("renderer_3d", by(r.gpu_3d));
    s.text("renderer_2d_top", by(r.gpu_2d_top));
    s.text("renderer_2d_bottom", by(r.gpu_2d_bottom));
    s.text("filter", r.filter);
    s.text("textures", r.textures);
    s.text("arrangement", r.arrangement);
    s.number("window_width", r.window_width);
    s.number("window_height", r.window_height);
    s.flag("fullscreen", r.fullscreen);
    s.flag("vsync", r.vsync);
    s.text("present_mode", r.present_mode);
    s.flag("unthrottled", r.unthrottled);
    s.flag("frame_log_sync", r.frame_log_sync);
    s.text("code", r.code);
    return s;
}

}  // namespace

std::string json_string(const std::string& text) {
    // The dump includes the quotes and escapes, and the replace handler writes invalid UTF-8 as
    // U+FFFD instead of throwing.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_number(double value) {
    // JSON has no NaN or infinity, so they become null.
    if (!std::isfinite(value)) return "null";
    // Whole numbers below 10^15 print without decimals, such as "3"; others get three decimals,
    // such as "2.500".
    if (value == std::floor(value) && std::fabs(value) < 1e15) return format("%.0f", value);
    return format("%.3f", value);
}

void PerformanceReport::record_frame(std::span<const double> row, std::uint64_t pipelines_created,
                                     bool window_read_back) {
    // Rows shorter than the frame log's column count are ignored.
    if (row.size() < kFrameColumns) return;
    FrameRecord r;
    r.frame = static_cast<std::uint64_t>(row[kColumnFrame]);
    r.total = row[kColumnTotal];
    for (std::size_t i = 0; i < r.zones.size(); ++i)
        r.zones[i] = static_cast<float>(row[kColumnFirstZone + i]);
    r.polygons = static_cast<std::uint32_t>(row[kColumnPolygons]);
    r.vertices = static_cast<std::uint32_t>(row[kColumnVertices]);
    r.shown = row[kColumnShown] != 0;
    r.gpu_3d = row[kColumnGpu3d] != 0;
    r.top_3d = row[kColumn3dTop] != 0;
    r.bottom_3d = row[kColumn3dBottom] != 0;
    r.capture_shown = row[kColumnCaptureShown] != 0;
    // Only atlas refill, pipeline creation and capture are set here; path switch and new scene are
    // added by record() against the previous frame.
    if (row[kColumnTexturesUploaded] > 0) r.events |= kEventAtlasRefill;
    if (pipelines_created > 0) r.events |= kEventPipelineCreation;
    if (row[kColumnGpuCaptures] > 0 || row[kColumnCaptureMade] != 0 || window_read_back)
        r.events |= kEventCapture;
    record(r);
}

void PerformanceReport::record(const FrameRecord& record) {
    // Past kMostRecords, frames are only counted; the count is reported as frames_left_out.
    if (records_.size() >= kMostRecords) {
        ++left_out_;
        return;
    }
    FrameRecord r = record;
    if (!records_.empty()) {
        const FrameRecord& p = records_.back();
        if (r.top_2d_gpu != p.top_2d_gpu || r.bottom_2d_gpu != p.bottom_2d_gpu ||
            r.gpu_3d != p.gpu_3d)
            r.events |= kEventPathSwitch;
        const std::uint64_t a = p.polygons, b = r.polygons;
        // It counts as a jump when exactly one count is zero or either is more than double the
        // other: 100 to 201 jumps, but 100 to 200 does not.
        const bool polygons_jumped = ((a == 0) != (b == 0)) || a > 2 * b || b > 2 * a;
        if (r.top_3d != p.top_3d || r.bottom_3d != p.bottom_3d || polygons_jumped)
            r.events |= kEventNewScene;
    }
    records_.push_back(r);
}

void PerformanceReport::add_problem(std::uint64_t frame, std::string kind, std::string text) {
    // Problems past kMostProblems are dropped without being counted.
    if (problems_.size() >= kMostProblems) return;
    problems_.push_back({frame, std::move(kind), std::move(text)});
}

std::vector<ColumnStatistics> PerformanceReport::statistics() const {
    std::vector<ColumnStatistics> columns;
    if (records_.empty()) return columns;
    double all_totals = 0;
    for (const FrameRecord& r : records_) all_totals += r.total;
    // Column -1 is the total, followed by zones 0 to 23, so the result holds 25 entries in that
    // order.
    for (int column = -1; column < 24; ++column) {
        std::vector<double> values;
        values.reserve(records_.size());
        double sum = 0;
        for (const FrameRecord& r : records_) {
            values.push_back(column_value(r, column));
            sum += values.back();
        }
        std::sort(values.begin(), values.end());
        ColumnStatistics s;
        s.name = column < 0 ? "total" : zone_name(column);
        // Times are recorded in microseconds and reported in milliseconds.
        s.mean = sum / static_cast<double>(values.size()) / 1000.0;
        s.median = at_position(values, 0.5) / 1000.0;
        s.p95 = at_position(values, 0.95) / 1000.0;
        s.p99 = at_position(values, 0.99) / 1000.0;
        s.max = values.back() / 1000.0;
        // Share is the column's sum over the sum of all totals, so the total's own share is 1
        // whenever the totals are positive.
        s.share = all_totals > 0 ? sum / all_totals : 0;
        columns.push_back(s);
    }
    return columns;
}

std::vector<Spike> PerformanceReport::spikes() const {
    std::vector<Spike> spikes;
    if (records_.size() < 2) return spikes;
    std::vector<double> totals;
    for (const FrameRecord& r : records_) totals.push_back(r.total);
    // With a median total of 10,000 µs, frames above 15,000 µs count as spike frames.
    const double threshold = 1.5 * median_of(totals);
    std::array<double, 24> base{};
    for (int zone = 0; zone < 24; ++zone) {
        std::vector<double> values;
        for (const FrameRecord& r : records_) values.push_back(r.zones[zone]);
        // Each zone's median is the baseline used to judge which zone grew during a spike.
        base[zone] = median_of(std::move(values));
    }
    for (std::size_t i = 0; i < records_.size();) {
        // The negated test also passes over a total that is NaN.
        if (!(records_[i].total > threshold)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < records_.size() && records_[end].total > threshold) ++end;
        Spike spike;
        spike.first_frame = records_[i].frame;
        spike.frames = end - i;
        spike.at_start = records_[i].events;
        double sum = 0;
        std::array<double, 24> zone_sums{};
        for (std::size_t k = i; k < end; ++k) {
            spike.peak_ms = std::max(spike.peak_ms, records_[k].total / 1000.0);
            sum += records_[k].total;
            for (int zone = 0; zone < 24; ++zone) zone_sums[zone] += records_[k].zones[zone];
        }
        const double n = static_cast<double>(spike.frames);
        spike.mean_ms = sum / n / 1000.0;
        double most = -1;
        for (int zone = 0; zone < 24; ++zone) {
            // The zone whose mean over the spike exceeds its own median by most is named as the
            // one that grew.
            const double excess = zone_sums[zone] / n - base[zone];
            if (excess > most) {
                most = excess;
                spike.grew_most = zone;
            }
        }
        spikes.push_back(spike);
        i = end;
    }
    return spikes;
}

std::vector<std::size_t> PerformanceReport::slowest() const {
    std::vector<std::size_t> order(records_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const std::size_t n = std::min(kSlowestListed, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n), order.end(),
                      [this](std::size_t a, std::size_t b) {
                          if (records_[a].total != records_[b].total)
                              return records_[a].total > records_[b].total;
                          return a < b;
                      });
    // At most kSlowestListed record indices remain.
    order.resize(n);
    return order;
}

std::string PerformanceReport::verdict(const std::vector<ColumnStatistics>& statistics, bool vsync,
                                       bool sync_mode) const {
    // statistics() is empty when no frames were recorded, so fewer than two columns leaves nothing
    // to judge.
    if (statistics.size() < 2) return "no frames were recorded";
    // statistics[0] is the total; zone z is statistics[z + 1].
    auto zone = [&statistics](int z) -> const ColumnStatistics& { return statistics[z + 1]; };
    int largest_share = -1, worst_p99 = -1;
    for (int z = 0; z < 24; ++z) {
        // With vsync on, waiting for vsync is expected time and cannot be the largest share or the
        // worst p99.
        if (vsync && z == kZoneVsyncWait) continue;
        if (largest_share < 0 || zone(z).share > zone(largest_share).share) largest_share = z;
        if (worst_p99 < 0 || zone(z).p99 > zone(worst_p99).p99) worst_p99 = z;
    }
    double busy = 0;
    for (int z = 0; z < 24; ++z) {
        // Pacing waits are never busy time, and neither are vsync waits when vsync is on.
        if (z == kZonePaceWait || (vsync && z == kZoneVsyncWait)) continue;
        busy += zone(z).share;
    }
    double gpu = zone(kZonePresentGpu).share;
    if (sync_mode)
        for (int z = 13; z <= 19; ++z) gpu += zone(z).share;
    if (!vsync) gpu += zone(kZoneVsyncWait).share;
    // For example, a GPU share of 0.5 out of 0.8 busy gives 62%, above half, so the verdict says
    // the time is spent waiting on the GPU.
    const double gpu_share = busy > 0 ? gpu / busy : 0;
    return format(
        "largest share: %s (%.0f%% of the host's time); worst p99: %s (%.2f ms); the "
        "time is %s (%.0f%% of the busy time waits on the GPU)%s",
        zone(largest_share).name.c_str(), zone(largest_share).share * 100.0,
        zone(worst_p99).name.c_str(), zone(worst_p99).p99,
        gpu_share > 0.5 ? "waiting on the GPU" : "on the CPU", gpu_share * 100.0,
        sync_mode ? ""
                  : "; normal mode: GPU passes are not waited for, so their GPU "
                    "time shows only at present");
}

std::string PerformanceReport::document(const ReportContext& context) const {
    const std::vector<Section> sections = {system_section(context), gpu_section(context),
                                           known_issues_section(context),
                                           settings_section(context)};
    const std::vector<ColumnStatistics> stats = statistics();
    const std::vector<Spike> found = spikes();
    // Statistics, spikes and the verdict are each computed once here and reused by both the
    // summary and the detail sections.
    const std::string verdict_text = verdict(stats, context.settings.vsync, context.sync_mode);

    std::vector<std::string> summary = {json_string("Orvane performance report")};
    for (const Section& section : sections)
        if (!section.summary.empty())
            summary.push_back(json_string(section.name + ": " + section.summary));
    // stats[0] exists only when there are records, hence the guard.
    if (!records_.empty()) {
        const ColumnStatistics& total = stats[0];
        summary.push_back(json_string(
            format("%zu frames; host time a frame: mean %.2f ms, median %.2f ms, p99 %.2f ms, "
                   "max %.2f ms",
                   records_.size(), total.mean, total.median, total.p99, total.max)));
        summary.push_back(json_string(
            format("%zu spikes (runs of frames above 1.5 times the median)", found.size())));
    }
    summary.push_back(json_string("verdict: " + verdict_text));

    // Every section object ends with a comma because the "timing" object always follows.
    std::string text = "{\n  \"summary\": [\n" + list_lines(summary, "    ") + "  ],\n";
    for (const Section& section : sections) {
        text += "  " + json_string(section.name) + ": {\n";
        std::vector<std::string> lines;
        for (const Entry& entry : section.entries)
            lines.push_back(json_string(entry.key) + ": " + entry_value(entry));
        text += list_lines(lines, "    ") + "  },\n";
    }

    auto number = [](std::string key, double value) {
        return Entry{std::move(key), json_number(value), false};
    };
    auto string = [](std::string key, std::string value) {
        return Entry{std::move(key), std::move(value), true};
    };
    std::vector<std::string> columns, slowest_lines, spike_lines;
    for (const ColumnStatistics& s : stats) {
        columns.push_back(object_line({string("name", s.name), number("mean_ms", s.mean),
                                       number("median_ms", s.median), number("p95_ms", s.p95),
                                       number("p99_ms", s.p99), number("max_ms", s.max),
                                       number("share", s.share)}));
    }
    for (std::size_t index : slowest()) {
        const FrameRecord& r = records_[index];
        slowest_lines.push_back(object_line(
            {number("frame", static_cast<double>(r.frame)), number("total_ms", r.total / 1000.0),
             string("costliest", costliest_text(r)), string("screens", screens_text(r)),
             string("path", path_text(r)), number("polygons", r.polygons),
             number("vertices", r.vertices), string("events", events_text(r.events))}));
    }
    // Only the first kSpikesListed spikes are listed, and spikes_total below gives the full count.
    for (std::size_t i = 0; i < found.size() && i < kSpikesListed; ++i) {
        const Spike& s = found[i];
        spike_lines.push_back(object_line(
            {number("first_frame", static_cast<double>(s.first_frame)),
             number("frames", static_cast<double>(s.frames)), number("peak_ms", s.peak_ms),
             number("mean_ms", s.mean_ms), string("at_start", events_text(s.at_start)),
             string("grew_most", zone_name(s.grew_most))}));
    }
    text += "  \"timing\": {\n";
    text += "    \"frames\": " + std::to_string(records_.size()) + ",\n";
    text += "    \"frames_left_out\": " + std::to_string(left_out_) + ",\n";
    text += "    \"mode\": " +
            json_string(context.sync_mode
                            ? "sync: each GPU pass is waited for, so its time is the GPU's"
                            : "normal: CPU times; the GPU's show only where it is waited for") +
            ",\n";
    text += "    \"columns\": [\n" + list_lines(columns, "      ") + "    ],\n";
    text += "    \"slowest_frames\": [\n" + list_lines(slowest_lines, "      ") + "    ],\n";
    text += "    \"spikes\": [\n" + list_lines(spike_lines, "      ") + "    ],\n";
    // "timing" also ends with a comma, since "gpu_problems" and "verdict" follow it.
    text += "    \"spikes_total\": " + std::to_string(found.size()) + "\n  },\n";

    std::vector<std::string> problems;
    for (const ReportProblem& p : problems_)
        problems.push_back(object_line({number("frame", static_cast<double>(p.frame)),
                                        string("kind", p.kind), string("text", p.text)}));
    text += "  \"gpu_problems\": [\n" + list_lines(problems, "    ") + "  ],\n";
    text += "  \"verdict\": " + json_string(verdict_text) + "\n}\n";
    return text;
}

bool PerformanceReport::write(const std::filesystem::path& path,
                              const ReportContext& context) const {
    const std::string text = document(context);
    const std::string where = path_to_utf8(path);
#ifdef _WIN32
    // On Windows the path's c_str() is wide, so _wfopen is used.
    std::FILE* file = _wfopen(path.c_str(), L"wb");
#else
    std::FILE* file = std::fopen(path.c_str(), "wb");
#endif
    bool written = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Closing can fail while flushing buffered data, so the result of fclose is part of the
    // answer.
    if (file) written = std::fclose(file) == 0 && written;
    if (!written) {
        log_warning("frames", "cannot write the performance report to " + where);
        return false;
    }
    log_info("frames", "the performance report was written to " + where);
    // The location also goes to standard output, flushed at once so it appears immediately.
    std::printf("The performance report was written to %s\n", where.c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace orvane::app
