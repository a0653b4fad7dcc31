/*
 * Tests PerformanceReport: frames recorded directly or from frame-log rows, the events marked on
 * them, statistics with nearest-rank percentiles, spikes, the JSON document with its summary and
 * verdict, limits on kept records and problems, and writing the file. Times go in as microseconds
 * and come out as milliseconds. frame() builds a shown frame whose host time is all interpreter,
 * and context() supplies the system and build fields the document reports.
 */
#include "app/performance_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/frame_log.h"

namespace orvane::app {
namespace {

FrameRecord frame(std::uint64_t number, double total, std::uint32_t polygons = 0) {
    FrameRecord r;
    r.frame = number;
    r.total = total;
    // All the time sits in one zone, so total and interpreter each have a share of 1.
    r.zones[kZoneInterpreter] = static_cast<float>(total);
    r.polygons = polygons;
    r.shown = true;
    return r;
}

ReportContext context() {
    ReportContext c;
    // Memory 8192 is reported as "8.0 GB"; the empty processor name as "processor unknown".
    c.system = {"Test OS", "", 2, 4, 8192};
    c.platform = "Linux";
    c.version = "0.1.0";
    c.build_type = "RelWithDebInfo";
    c.commit = "abc";
    c.sdl_version = "2.26.5";
    c.renderer = "software";
    c.settings.resolution_3d_setting = "1";
    c.settings.filter = "sharp";
    c.settings.textures = "sharp";
    return c;
}

TEST(JsonValues, NumbersAndStringsAreWrittenAsTheReportWantsThem) {
    const struct {
        double value;
        const char* text;
    } numbers[] = {
        {2.5, "2.500"},
        {12, "12"},
        {-3, "-3"},
        {0.0004, "0.000"},
        {1e15, "1000000000000000.000"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    // Non-whole values get three decimals, whole ones none, 0.0004 rounds to 0.000, 1e15 stays in
    // fixed notation with decimals, and infinity and NaN become null, which JSON allows where they
    // are not.
    for (const auto& n : numbers) EXPECT_EQ(json_number(n.value), n.text) << n.value;

    EXPECT_EQ(json_string("a \"quoted\" name"), "\"a \\\"quoted\\\" name\"");
    EXPECT_EQ(json_string("tab\there\\\x01"), "\"tab\\there\\\\\\u0001\"");
    EXPECT_EQ(json_string("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
    // Raw bytes that are not UTF-8 would make the file invalid JSON.
    EXPECT_EQ(json_string("bad \xFF byte"), "\"bad \xEF\xBF\xBD byte\"");
}

TEST(PerformanceReport, MarksNewScenesWhenThePolygonCountJumps) {
    const struct {
        std::uint32_t before, after;
        bool new_scene;
    } cases[] = {{0, 1, true},     {100, 200, false}, {100, 201, true},
                 {201, 100, true}, {0, 0, false},     {5, 0, true}};
    for (const auto& c : cases) {
        PerformanceReport report;
        report.record(frame(1, 1000, c.before));
        report.record(frame(2, 1000, c.after));
        EXPECT_EQ((report.records()[1].events & kEventNewScene) != 0, c.new_scene)
            << c.before << " -> " << c.after;
        // The first record has nothing to compare with and carries no events.
        EXPECT_EQ(report.records()[0].events, 0u);
    }
    PerformanceReport report;
    FrameRecord gpu = frame(2, 1000);
    gpu.gpu_3d = true;
    report.record(frame(1, 1000));
    report.record(gpu);
    // A change of 3D path is marked as a path switch only, not a new scene.
    EXPECT_EQ(report.records()[1].events, kEventPathSwitch);
}

TEST(PerformanceReport, FrameRowsGiveTheirOwnEvents) {
    PerformanceReport report;
    std::vector<double> row(kFrameColumns, 0);
    row[kColumnFrame] = 3;
    row[kColumnTotal] = 500;
    row[kColumnTexturesUploaded] = 1;
    row[kColumnCaptureMade] = 1;
    // The frame number comes from its column; the second argument of 2 marks pipeline creation and
    // the uploaded-textures column an atlas refill.
    report.record_frame(row, 2, false);
    row[kColumnTexturesUploaded] = 0;
    row[kColumnCaptureMade] = 0;
    // With the capture column back at zero, the third argument alone still marks a capture.
    report.record_frame(row, 0, true);
    report.record_frame(row, 0, false);
    ASSERT_EQ(report.records().size(), 3u);
    EXPECT_EQ(report.records()[0].frame, 3u);
    EXPECT_EQ(report.records()[0].events,
              kEventAtlasRefill | kEventPipelineCreation | kEventCapture);
    EXPECT_EQ(report.records()[1].events, kEventCapture);
    EXPECT_EQ(report.records()[2].events, 0u);
}

TEST(PerformanceReport, StatisticsTakeValuesAtTheirPositions) {
    PerformanceReport report;
    for (int i = 10; i >= 1; --i)
        report.record(frame(static_cast<std::uint64_t>(11 - i), i * 1000));
    const auto stats = report.statistics();
    // The total comes first, then one statistic per zone at index 1 plus the zone number.
    ASSERT_EQ(stats.size(), 25u);
    EXPECT_EQ(stats[0].name, "total");
    EXPECT_EQ(stats[1].name, "arm9");
    EXPECT_EQ(stats[24].name, "pace_wait");
    EXPECT_DOUBLE_EQ(stats[0].mean, 5.5);
    EXPECT_DOUBLE_EQ(stats[0].median, 5);  // ceil(0.5 x 10) = 5th
    EXPECT_DOUBLE_EQ(stats[0].p95, 10);    // ceil(9.5) = 10th
    EXPECT_DOUBLE_EQ(stats[0].p99, 10);
    EXPECT_DOUBLE_EQ(stats[0].max, 10);
    EXPECT_DOUBLE_EQ(stats[0].share, 1);
    EXPECT_DOUBLE_EQ(stats[1 + kZoneInterpreter].share, 1);
    EXPECT_DOUBLE_EQ(stats[1 + kZoneArm9].share, 0);
}

TEST(PerformanceReport, ListsAHundredOfItsSpikesAndCountsThemAll) {
    PerformanceReport report;
    for (std::uint64_t i = 0; i < 300; ++i) {
        FrameRecord r = frame(i + 1, i % 2 ? 5000 : 1000);
        if (i % 2) {
            r.zones[kZoneInterpreter] = 1000;
            r.zones[kZoneDma] = 4000;
        }
        report.record(r);
    }
    const auto spikes = report.spikes();
    ASSERT_EQ(spikes.size(), 150u);
    // Each 5 ms frame between 1 ms ones is a spike of its own, 150 in all, and DMA grew most, from
    // 0 to 4 ms.
    EXPECT_EQ(spikes[0].first_frame, 2u);
    EXPECT_EQ(spikes[0].frames, 1u);
    EXPECT_DOUBLE_EQ(spikes[0].peak_ms, 5);
    EXPECT_EQ(spikes[0].grew_most, kZoneDma);

    const auto json = nlohmann::json::parse(report.document(context()));
    // The document lists only the first 100 spikes but counts all 150.
    EXPECT_EQ(json["timing"]["spikes"].size(), 100u);
    EXPECT_EQ(json["timing"]["spikes_total"], 150);
    EXPECT_EQ(json["timing"]["spikes"][0]["grew_most"], "dma");
    ASSERT_EQ(json["timing"]["slowest_frames"].size(), 20u);
    // Many frames tie at 5 ms; the earliest, frame 2, is listed first, and costliest names three
    // zones by time.
    EXPECT_EQ(json["timing"]["slowest_frames"][0]["frame"], 2);
    EXPECT_EQ(json["timing"]["slowest_frames"][0]["costliest"],
              "dma 4.00 ms, interpreter 1.00 ms, arm9 0.00 ms");
}

TEST(PerformanceReport, AGameWithoutFramesStillWritesTheWholeLayout) {
    PerformanceReport report;
    ReportContext c = context();
    c.start_fallbacks = {"no vsync"};
    report.add_problem(0, "fallback", "no vsync");
    const std::string text = report.document(c);
    const auto json = nlohmann::json::parse(text);
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    // nlohmann orders keys alphabetically; the file's own order is checked on the text.
    EXPECT_EQ(keys.size(), 8u);
    for (const char* key : {"summary", "system", "gpu", "known_gpu_issues", "settings", "timing",
                            "gpu_problems", "verdict"})
        EXPECT_TRUE(json.contains(key)) << key;
    EXPECT_LT(text.find("\"system\""), text.find("\"gpu\""));
    EXPECT_LT(text.find("\"settings\""), text.find("\"timing\""));
    EXPECT_EQ(json["summary"].front(), "Orvane performance report");
    EXPECT_EQ(json["summary"].back(), "verdict: no frames were recorded");
    EXPECT_EQ(json["summary"].size(), 6u);
    EXPECT_EQ(json["summary"][1],
              "system: Test OS; processor unknown, 2 cores, 4 threads; 8.0 GB of memory; "
              "RelWithDebInfo build 0.1.0");
    EXPECT_EQ(json["summary"][2], "gpu: no SDL GPU device; renderer software");
    EXPECT_EQ(json["summary"][3], "known_gpu_issues: no known GPU issue matches");
    EXPECT_EQ(json["timing"]["frames"], 0);
    EXPECT_TRUE(json["timing"]["columns"].empty());
    EXPECT_TRUE(json["timing"]["slowest_frames"].empty());
    EXPECT_EQ(json["gpu"]["start_fallbacks"], "no vsync");
    EXPECT_EQ(json["gpu_problems"][0]["kind"], "fallback");
    EXPECT_EQ(json["system"]["build_type"], "RelWithDebInfo");
    EXPECT_EQ(json["system"]["cpu"], "unknown");
    EXPECT_EQ(json["settings"]["code"], "");
    // Even an empty spikes array is written with its brackets on separate lines at the document's
    // indentation.
    EXPECT_NE(text.find("    \"spikes\": [\n    ],\n"), std::string::npos) << text;
}

TEST(PerformanceReport, OneRecordHasNoSpikesAndAVerdict) {
    PerformanceReport report;
    FrameRecord r = frame(1, 2500);
    r.zones[kZoneInterpreter] = 2000;
    r.zones[kZonePaceWait] = 500;
    report.record(r);
    // One record gives no spikes.
    EXPECT_TRUE(report.spikes().empty());
    const auto json = nlohmann::json::parse(report.document(context()));
    // Interpreter time is 2000 of 2500 us, 80%; pace wait is not counted as waiting on the GPU,
    // hence 0%.
    EXPECT_EQ(json["verdict"],
              "largest share: interpreter (80% of the host's time); worst p99: interpreter "
              "(2.00 ms); the time is on the CPU (0% of the busy time waits on the GPU); normal "
              "mode: GPU passes are not waited for, so their GPU time shows only at present");
    EXPECT_EQ(
        json["summary"][5],
        "1 frames; host time a frame: mean 2.50 ms, median 2.50 ms, p99 2.50 ms, max 2.50 ms");
    double shares = 0;
    for (std::size_t i = 1; i < json["timing"]["columns"].size(); ++i)
        shares += json["timing"]["columns"][i]["share"].get<double>();
    // The column shares after the total add up to 1 within the rounding to three decimals.
    EXPECT_NEAR(shares, 1, 1e-3);
    EXPECT_EQ(json["timing"]["slowest_frames"][0]["screens"], "2D only");
    EXPECT_EQ(json["timing"]["slowest_frames"][0]["path"],
              "top 2D processor, bottom 2D processor, 3D processor");
}

TEST(PerformanceReport, WaitingOnTheGpuCountsPresentAndUnsyncedVsync) {
    PerformanceReport report;
    FrameRecord r = frame(1, 1000);
    r.zones[kZoneInterpreter] = 300;
    r.zones[kZoneVsyncWait] = 700;
    report.record(r);
    const auto stats = report.statistics();
    // With vsync off its wait counts as waiting on the GPU: 700 of 1000 us, 70%.
    EXPECT_NE(report.verdict(stats, false, true).find("waiting on the GPU (70%"),
              std::string::npos);
    // With vsync on its wait is neither busy time nor a candidate.
    EXPECT_EQ(report.verdict(stats, true, true).substr(0, 41),
              "largest share: interpreter (30% of the ho");
}

TEST(PerformanceReport, KeepsWithinItsLimits) {
    PerformanceReport report;
    for (std::size_t i = 0; i < PerformanceReport::kMostRecords + 5; ++i)
        report.record(frame(i + 1, 1));
    EXPECT_EQ(report.records().size(), PerformanceReport::kMostRecords);
    // Records past the limit are not kept but counted.
    EXPECT_EQ(report.left_out(), 5u);
    for (int i = 0; i < 250; ++i) report.add_problem(1, "gpu_error", "x");
    EXPECT_EQ(report.problems().size(), PerformanceReport::kMostProblems);
}

TEST(PerformanceReport, AFileThatCannotBeWrittenIsReported) {
    PerformanceReport report;
    // A missing folder is not created; write returns false.
    EXPECT_FALSE(report.write(
        std::filesystem::path(testing::TempDir()) / "no_such_folder" / "r.json", context()));
    const auto path = std::filesystem::path(testing::TempDir()) / "performance_report_test.json";
    EXPECT_TRUE(report.write(path, context()));
    EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace orvane::app
