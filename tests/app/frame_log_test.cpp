/*
 * Tests the frame diagnostics: a one-percent log-scale bucket for values, FrameLog's CSV of
 * comment lines, a column line, rows and a closing summary, building one frame's row from profile
 * counts, single-row files written through FrameDiagnostics, and the on-screen overlay as text and
 * as SDL drawing. Files go under gtest's TempDir with a frame_log_test_ prefix and are read back
 * whole for exact comparison.
 */
#include "app/frame_log.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "base/profile.h"

namespace orvane::app {
namespace {

// Files from earlier runs are not cleared here, so a test that checks a file's absence removes it
// first.
std::filesystem::path temporary(const std::string& name) {
    return std::filesystem::path(testing::TempDir()) / ("frame_log_test_" + name);
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// getline drops each newline, so a trailing newline adds no empty entry, but a blank line inside
// the text does.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The bucket is floor(ln(1 + v) / ln 1.01). 1 gives ln 2 / ln 1.01 = 69.66, so bucket 69. Zero,
// negative and NaN values go to 0, and large or infinite values stop at 2799.
TEST(FrameLogBucket, PutsValuesInOnePercentBuckets) {
    const struct {
        double value;
        std::size_t bucket;
    } cases[] = {
        {0, 0},    {-3, 0},      {std::numeric_limits<double>::quiet_NaN(), 0},
        {0.5, 40},  // floor(ln 1.5 / ln 1.01)
        {1, 69},   {1e13, 2799}, {std::numeric_limits<double>::infinity(), 2799},
    };
    for (const auto& c : cases) EXPECT_EQ(frame_log_bucket(c.value), c.bucket) << c.value;
}

TEST(FrameLog, WritesHeaderRowsAndASummaryOfAveragesPercentilesAndTheCostliestColumn) {
    const auto path = temporary("summary.csv");
    {
        FrameLog log(path);
        ASSERT_TRUE(log.is_open());
        // The cost of a switch is measured when the log opens, so it is already positive before
        // any row.
        EXPECT_GT(log.switch_cost_ns(), 0);
        log.start({"first", "second"}, {"frame", "total_us", "a_us", "b_us", "count"});
        // b_us: 1 to 20, so the 95th percentile is the 19th value; a_us costs more on average.
        for (int i = 1; i <= 20; ++i) {
            const double b = i;
            const double a = i == 20 ? 400 : 30;
            log.add_row(std::vector<double>{static_cast<double>(i), a + b, a, b, 0});
        }
        log.close();
    }
    const auto lines = lines_of(read_text(path));
    // Three lines before the rows (two comment lines and the column line), 20 rows, then five
    // summary lines: a blank line, the summary comment, average, p95 and the costliest line.
    ASSERT_EQ(lines.size(), 3u + 20u + 5u);
    EXPECT_EQ(lines[0], "# first");
    EXPECT_EQ(lines[1], "# second");
    EXPECT_EQ(lines[2], "frame,total_us,a_us,b_us,count");
    EXPECT_EQ(lines[3], "1,31,30,1,0");
    EXPECT_EQ(lines[23], "");
    EXPECT_EQ(lines[24],
              "# summary of 20 frames: the average, then the 95th percentile, of each column");
    // The frame column is not summarised. a_us averages (19 × 30 + 400) / 20 = 48.5, b_us averages
    // 10.5, and total_us averages 59.0.
    EXPECT_EQ(lines[25], "average,59.0,48.5,10.5,0.0");
    // Sorted totals are 31 to 49, then 420, so the 19th is 49. For a_us the 19th of nineteen 30s
    // and one 400 is 30.
    EXPECT_EQ(lines[26], "p95,49.0,30.0,19.0,0.0");
    EXPECT_EQ(lines[27],
              "# costliest column: a_us, average 48.5 us of 59.0 us a frame (82.2%); p95 30.0 us");
}

// With only total_us and count after the frame column, no column can be named costliest, so that
// line is left out. A row of zeros still gives a p95 of 0.0 through bucket 0.
TEST(FrameLog, LeavesOutTheCostliestLineWithoutTimeColumnsAndZeroRowsFallInBucketZero) {
    const auto path = temporary("no_zones.csv");
    {
        FrameLog log(path);
        log.start({}, {"frame", "total_us", "count"});
        log.add_row(std::vector<double>{1, 0, 0});
        log.close();
    }
    const std::string text = read_text(path);
    EXPECT_NE(text.find("p95,0.0,0.0\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("costliest"), std::string::npos);
}

TEST(FrameLog, AGameEndingBeforeItsFirstFrameLeavesAnEmptyFile) {
    const auto path = temporary("empty.csv");
    { FrameLog log(path); }
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(read_text(path), "");
}

TEST(FrameLog, AFolderThatCannotBeWrittenGivesNoFile) {
    // The parent folder does not exist, so nothing is opened. FrameDiagnostics then also reports
    // failure and keeps no log.
    FrameLog log(temporary("missing_folder") / "orvane-frames.csv");
    EXPECT_FALSE(log.is_open());
    FrameDiagnostics diagnostics;
    EXPECT_FALSE(diagnostics.open_frame_log(temporary("missing_folder") / "x.csv", false));
    EXPECT_EQ(diagnostics.frame_log(), nullptr);
}

TEST(FrameRow, HasTheColumnsInOrderAndTotalsItsZones) {
    const auto& columns = frame_row_columns();
    ASSERT_EQ(columns.size(), kFrameColumns);
    EXPECT_EQ(columns[kColumnFirstZone], "arm9_us");
    EXPECT_EQ(columns[kColumnFirstZone + 23], "pace_wait_us");
    EXPECT_EQ(columns[kColumnInterpreted], "interpreted_instructions");
    EXPECT_EQ(columns[kColumnSwitches], "timer_switches");
    EXPECT_EQ(columns[kColumnCaptureShown], "capture_shown");
    EXPECT_EQ(columns.back(), "main_on_top");

    ProfileState state;
    state.zone_ticks[kZoneArm9] = 3000;
    state.zone_ticks[kZoneHost] = 1000;
    state.switches = 12;
    state.counters.pictures = 2;
    state.capture_made = true;
    FrameFacts facts;
    facts.frame = 1234567;
    facts.instructions = 10;
    facts.interpreted = 25;  // more than counted: translated stays at 0
    facts.shown = true;
    facts.scale = 1;
    // The last argument divides ticks: 3000 / 2.0 = 1500 µs for ARM9 and 1000 / 2.0 = 500 µs for
    // host. The total column is their sum, 2000.
    const auto row = make_frame_row(facts, state, 2.0);
    ASSERT_EQ(row.size(), kFrameColumns);
    EXPECT_EQ(row[kColumnFrame], 1234567);
    EXPECT_EQ(row[kColumnTotal], 2000);
    EXPECT_EQ(row[kColumnFirstZone + kZoneArm9], 1500);
    EXPECT_EQ(row[kColumnFirstZone + kZoneHost], 500);
    EXPECT_EQ(row[kColumnArm9Instructions], 0);
    EXPECT_EQ(row[kColumnInterpreted], 25);
    EXPECT_EQ(row[kColumnPictures], 2);
    EXPECT_EQ(row[kColumnSwitches], 12);
    EXPECT_EQ(row[kColumnShown], 1);
    EXPECT_EQ(row[kColumnCaptureMade], 1);
}

TEST(RowFile, WritesWholeValuesInFull) {
    const auto path = temporary("frame-1234567.csv");
    // Whole values are written without a decimal point or exponent, for example 1234567 rather
    // than 1.23457e+06. Fractions such as 0.125 are kept as they are. A missing folder makes the
    // call return false.
    ASSERT_TRUE(write_row_file(path, {"frame", "total_us", "share"},
                               std::vector<double>{1234567, 16666, 0.125}));
    EXPECT_EQ(read_text(path), "frame,total_us,share\n1234567,16666,0.125\n");
    EXPECT_FALSE(
        write_row_file(temporary("missing_folder") / "x.csv", {"a"}, std::vector<double>{1}));
}

TEST(RowFile, ACaptureBeforeAnyRowIsWrittenAtTheNextFrameEnd) {
    // Switch accounting is turned on before the run begins, ahead of any frame_end.
    switch_accounting_on();
    FrameDiagnostics diagnostics;
    diagnostics.begin_run(0, 0);
    const auto early = temporary("frame-1.csv");
    const auto later = temporary("frame-2.csv");
    std::filesystem::remove(early);
    std::filesystem::remove(later);
    // frame_end is given a callable for the header rather than a header value. An empty header is
    // enough here.
    auto header = [] { return FrameLogHeader{}; };

    diagnostics.request_row_file(early, 1);
    // Asked for before any row exists, the file is not written until frame 1 ends.
    EXPECT_FALSE(std::filesystem::exists(early));
    FrameFacts facts;
    facts.frame = 1;
    diagnostics.frame_end(facts, 100, 40, header);
    const auto first = lines_of(read_text(early));
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1].substr(0, 2), "1,");

    // Asked for after its frame's row: written at once, with that frame's counts.
    facts.frame = 2;
    diagnostics.frame_end(facts, 250, 50, header);
    // Asked for after frame 2's row, the file is written during this call.
    diagnostics.request_row_file(later, 2);
    const auto second = lines_of(read_text(later));
    ASSERT_EQ(second.size(), 2u);
    std::vector<std::string> values;
    std::stringstream cells(second[1]);
    for (std::string cell; std::getline(cells, cell, ',');) values.push_back(cell);
    ASSERT_EQ(values.size(), kFrameColumns);
    // The expected 140 and 10 agree with per-frame differences of the counts given to frame_end:
    // 250 − 100 = 150 instructions, 50 − 40 = 10 interpreted, and 150 − 10 = 140 translated.
    EXPECT_EQ(values[kColumnArm9Instructions], "140");
    EXPECT_EQ(values[kColumnInterpreted], "10");
}

TEST(FrameOverlay, ListsTheFrameTheHostTimeAndTheThreeCostliestZones) {
    // A held frame adds "HELD". With no row the second line says so, and an empty GPU name shows
    // as "none".
    EXPECT_EQ(overlay_lines(7, true, nullptr, ""),
              (std::vector<std::string>{"frame 7  HELD", "no frame-log row yet", "GPU: none"}));
    std::vector<double> row(kFrameColumns, 0);
    row[kColumnFrame] = 6;
    row[kColumnTotal] = 16500;
    row[kColumnFirstZone + kZoneInterpreter] = 9000;
    row[kColumnFirstZone + kZonePaceWait] = 4000;
    row[kColumnFirstZone + kZoneHost] = 2500;
    row[kColumnFirstZone + kZoneDma] = 1000;
    // 16500 µs is shown as 16.50 ms for the row's own frame. Only the three largest zones are
    // listed, in milliseconds, so DMA's 1.00 is left out.
    EXPECT_EQ(
        overlay_lines(7, false, &row, "Test GPU"),
        (std::vector<std::string>{"frame 7", "host 16.50 ms (frame 6)",
                                  "interpreter 9.00  pace_wait 4.00  host 2.50", "GPU: Test GPU"}));
}

// Draws on a software renderer over an ARGB surface that was cleared to white. The draw colour and
// blend mode are set to odd values first so their restoration can be checked.
TEST(FrameOverlay, DrawsABlendedBoxAndYellowTextAndRestoresTheRenderer) {
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, 320, 480, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
    SDL_RenderClear(renderer);
    SDL_SetRenderDrawColor(renderer, 1, 2, 3, 4);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_ADD);

    draw_frame_overlay(renderer, {"I", "frame 12"});
    SDL_RenderPresent(renderer);

    auto pixel = [surface](int x, int y) {
        // The alpha byte is masked off. pitch / 4 turns bytes per row into pixels per row for
        // 32-bit pixels.
        return static_cast<const std::uint32_t*>(surface->pixels)[y * surface->pitch / 4 + x] &
               0xFFFFFF;
    };
    // The box: 8 x 8 + 6 wide and 10 x 2 + 4 high at (4, 4): white under black at alpha 190.
    const std::uint32_t shade = 255 - (255 * 190 + 127) / 255;
    const std::uint32_t veiled = shade << 16 | shade << 8 | shade;
    // Only the blue byte is compared, and within 1, to allow for rounding in the blend.
    EXPECT_NEAR(static_cast<double>(pixel(5, 5) & 0xFF), static_cast<double>(veiled & 0xFF), 1);
    EXPECT_EQ(pixel(4 + 70, 5), 0xFFFFFFu);  // right of the box
    EXPECT_EQ(pixel(5, 4 + 24), 0xFFFFFFu);  // below it
    // "I": its top bar from x 1 to 3 of the glyph at (7, 7), its stem at x 3.
    EXPECT_EQ(pixel(7 + 2, 7), 0xFFFFA0u);
    EXPECT_EQ(pixel(7 + 3, 7 + 3), 0xFFFFA0u);
    EXPECT_NE(pixel(7 + 1, 7 + 3), 0xFFFFA0u);
    // The second line begins 10 pixels lower.
    bool second_line_drawn = false;
    // The second line's glyph cell is 10 pixels below the first, at y 17 to 24 and x 7 to 14.
    for (int y = 17; y < 25; ++y)
        for (int x = 7; x < 15; ++x) second_line_drawn |= pixel(x, y) == 0xFFFFA0u;
    EXPECT_TRUE(second_line_drawn);

    Uint8 r, g, b, a;
    SDL_GetRenderDrawColor(renderer, &r, &g, &b, &a);
    EXPECT_EQ((std::vector<int>{r, g, b, a}), (std::vector<int>{1, 2, 3, 4}));
    SDL_BlendMode blend;
    SDL_GetRenderDrawBlendMode(renderer, &blend);
    EXPECT_EQ(blend, SDL_BLENDMODE_ADD);
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
}

}  // namespace
}  // namespace orvane::app
