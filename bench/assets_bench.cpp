// The launcher's look as it dresses itself: the eight files read from the cartridge's image and
// decoded, and the game font's glyph images made at four times their size, plain and outlined.
#include <benchmark/benchmark.h>

#include <string>

#include "assets/font.h"
#include "assets/font_drawing.h"
#include "assets/picture.h"
#include "rom/rom.h"

namespace {

using namespace orvane;

struct LookFile {
    const char* path;
    int width;
    int height;  // 0: a screen picture
};

constexpr LookFile kPictures[] = {
    {"data/config/bg.bin", 0, 0},           {"data/config/frame_cv.bin", 232, 32},
    {"data/config/title1_l.bin", 40, 20},   {"data/config/title1_c.bin", 16, 20},
    {"data/config/title1_r.bin", 40, 20},   {"data/upscreen/backupStory.bin", 0, 0},
    {"data/nameentry/down_menu.bin", 0, 0},
};

void BM_LauncherLook(benchmark::State& state) {
    auto rom = rom::Rom::load(ORVANE_BINARY_DIR "/cartridge/testcart.nds");
    if (!rom) {
        state.SkipWithError(rom.error().c_str());
        return;
    }
    for (auto _ : state) {
        for (const LookFile& file : kPictures) {
            auto picture = file.width == 0 ? assets::read_screen_picture(*rom, file.path)
                                           : assets::read_indexed_picture(
                                                 *rom, file.path, file.width, file.height, true);
            if (!picture) state.SkipWithError(picture.error().c_str());
            benchmark::DoNotOptimize(picture);
        }
        auto font = assets::read_font(*rom, "data/font/LC1212.dat");
        if (!font) {
            state.SkipWithError(font.error().c_str());
            break;
        }
        for (const auto& [code, index] : font->character_map) {
            for (bool outlined : {false, true}) {
                auto image = assets::glyph_image(*font, font->glyphs[index], 4, outlined);
                benchmark::DoNotOptimize(image);
            }
        }
    }
}
BENCHMARK(BM_LauncherLook)->Unit(benchmark::kMillisecond);

}  // namespace
