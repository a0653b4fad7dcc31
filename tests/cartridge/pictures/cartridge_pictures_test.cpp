// The cartridge's picture scenes on the console, interpreted and translated: every frame a scene
// holds, both engines' pictures equal what the host model draws from the same data by the DS
// rules. A difference writes the got, want and difference pictures and names the first pixel.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "nds/console.h"
#include "nds/headless_runner.h"
#include "nds/video/display_engine.h"
#include "picture_bmp.h"
#include "picture_model.h"
#include "pictures.h"
#include "rom/rom.h"
#include "support/cartridge.h"
#include "support/game_library.h"

namespace orvane {
namespace {

// Start of the cartridge's results block; each scene's four-letter name lies at kResults + 16 + 16
// * scene, so scene 2's name starts at 0x023F0030.
constexpr u32 kResults = 0x023F0000;
// Address of the cartridge's parameter block; the word at offset 32 holds the address of the
// record of the scene now running.
constexpr u32 kParameters = 0x02000008;
// Value of the record's scene word while no scene is running; such frames are not compared.
constexpr u32 kNone = 0xFFFFFFFF;
constexpr u32 kPixels = MODEL_WIDTH * MODEL_HEIGHT;
// Upper bound of frames handed to the runner for each run.
constexpr u64 kFrames = 600;

// The picture scenes by their names in the results block, in the order of pictures.h.
const std::map<std::string, u32> kPictureScenes = {
    {"TEXT", PICTURE_TEXT},         {"AFFN", PICTURE_AFFINE},   {"EXTB", PICTURE_EXTENDED},
    {"LBMP", PICTURE_LARGE_BITMAP}, {"OBJS", PICTURE_SPRITES},  {"OBJX", PICTURE_SPRITES_EXTRA},
    {"WIND", PICTURE_WINDOWS},      {"BLND", PICTURE_BLENDING}, {"BUSY", PICTURE_BUSY},
};

// One scene's data as the shared generators make it.
struct SceneData {
    // Sized like the model's memory, so picture_fill can write the whole of each table.
    std::vector<u16> banks = std::vector<u16>(PICTURE_BANK_BYTES / 2);
    std::vector<u16> palette = std::vector<u16>(PICTURE_PALETTE_HALFWORDS);
    std::vector<u16> oam = std::vector<u16>(PICTURE_OAM_HALFWORDS);
};

// Each picture's data is generated on the first call and kept in a static map for the rest of the
// process, so every later frame and both runs reuse it and the returned reference stays valid.
const SceneData& scene_data(u32 picture) {
    static std::map<u32, std::unique_ptr<SceneData>> made;
    auto& data = made[picture];
    if (!data) {
        data = std::make_unique<SceneData>();
        picture_fill(picture, data->banks.data(), data->palette.data(), data->oam.data());
    }
    return *data;
}

// The memory is shared across frames and only the registers are made fresh for the frame, so a
// scene's frames differ only by what picture_registers sets for them.
std::vector<u32> expected_picture(u32 picture, u32 frame, u32 engine) {
    const SceneData& data = scene_data(picture);
    PictureRegisters registers;
    picture_registers(picture, frame, &registers);
    ModelMemory memory = {data.banks.data(), data.palette.data(), data.oam.data()};
    std::vector<u32> out(kPixels);
    model_draw(&memory, &registers, engine, out.data());
    return out;
}

// Compares a picture; on a difference writes NAME-got.bmp, NAME-want.bmp and NAME-difference.bmp
// (white where they differ) and says where the first differing pixel is.
std::string compare(std::span<const u32> got, const std::vector<u32>& want, const std::string& name,
                    bool write) {
    // A picture of the wrong size gets its own message before any pixel is indexed.
    if (got.size() != kPixels)
        return name + ": the picture has " + std::to_string(got.size()) + " pixels";
    std::size_t first = kPixels, count = 0;
    std::vector<u32> got18(kPixels), difference(kPixels);
    for (std::size_t i = 0; i < kPixels; ++i) {
        // Only the low 18 bits (three 6-bit channels) are compared, and the masked picture is also
        // what gets written as "got".
        got18[i] = got[i] & 0x3FFFF;
        if (got18[i] == want[i]) continue;
        difference[i] = 0x3FFFF;
        // `first` keeps the index of the first differing pixel; `count` keeps counting past it for
        // the message.
        if (count++ == 0) first = i;
    }
    // An empty string means the pictures are equal; callers test for emptiness.
    if (count == 0) return {};
    // Without writing, the message only says that the pictures differ, so no files are made.
    if (!write) return name + ": differs";
    std::filesystem::path folder =
        std::filesystem::path(::testing::TempDir()) / "cartridge-pictures";
    std::filesystem::create_directories(folder);
    std::string stem = (folder / name).string();
    bmp_write((stem + "-got.bmp").c_str(), got18.data(), MODEL_WIDTH, MODEL_HEIGHT);
    bmp_write((stem + "-want.bmp").c_str(), want.data(), MODEL_WIDTH, MODEL_HEIGHT);
    bmp_write((stem + "-difference.bmp").c_str(), difference.data(), MODEL_WIDTH, MODEL_HEIGHT);
    std::ostringstream out;
    // A pixel's index i is shown as (i % MODEL_WIDTH, i / MODEL_WIDTH), the same order the
    // pictures are stored in.
    out << name << ": " << count << " pixels differ, the first at (" << first % MODEL_WIDTH << ", "
        << first / MODEL_WIDTH << "): got 0x" << std::hex << got18[first] << ", want 0x"
        << want[first] << "; pictures in " << stem << "-*.bmp";
    return out.str();
}

// Result of one run: why the runner stopped, how many frames of each named scene were compared,
// and the messages of the differences it recorded.
struct Run {
    nds::StopReason reason;
    std::map<std::string, u32> frames_compared;
    std::vector<std::string> differences;
};

// A null table runs the program interpreted; `how` only prefixes the file and message labels.
Run play(const nds::Program& program, const rom::Rom& rom, const game::TranslatedEntry* table,
         const std::string& how) {
    Run run;
    nds::HeadlessRunner runner(program, table, rom.image());
    auto booted = runner.boot();
    EXPECT_TRUE(booted.ok()) << booted.error();
    if (!booted) return run;
    nds::Console& console = runner.console();
    const nds::Arm9Bus& bus = console.bus();
    // Read once after boot: the record's address does not change during the run, and the hook
    // reads the record itself every frame.
    u32 record = bus.read_main(kParameters + 32, 4);
    // The hook holds `run`, `bus` and `record` by reference; they outlive it because runner.run
    // returns before play does.
    console.frame_hook = [&] {
        u32 scene = bus.read_main(record, 4), first = bus.read_main(record + 4, 4);
        u32 frames = bus.read_main(record + 8, 4);
        // The scene's frame number is frames + 1 - first. With first = 10, frames = 9 gives frame
        // 0, and frames = 8 is skipped as not yet held.
        if (scene == kNone || frames + 1 < first) return true;
        std::string name;
        for (u32 i = 0; i < 4; ++i)
            name += static_cast<char>(bus.read_main(kResults + 16 + 16 * scene + i, 1));
        auto picture = kPictureScenes.find(name);
        if (picture == kPictureScenes.end()) {
            run.differences.push_back("the record names scene " + name +
                                      ", which draws no picture");
            return true;
        }
        u32 frame = frames + 1 - first;
        run.frames_compared[name]++;
        for (u32 engine = 0; engine < 2; ++engine) {
            std::string label =
                how + "-" + name + "-frame" + std::to_string(frame) + (engine ? "-b" : "-a");
            // Pictures are written for the first few differences only.
            bool write = run.differences.size() < 8;
            std::string difference =
                compare(console.display_engine(engine).picture(),
                        expected_picture(picture->second, frame, engine), label, write);
            if (!difference.empty() && write) run.differences.push_back(difference);
        }
        // Returning true lets the run go on to kFrames.
        return true;
    };
    run.reason = runner.run(kFrames);
    return run;
}

// Passes only if the run ended by reaching its frame count, recorded no difference, and compared
// exactly four frames of every picture scene; a scene never seen counts as 0.
void expect_every_held_frame_equal(const Run& run) {
    EXPECT_EQ(run.reason.kind, nds::StopReason::kFramesDone) << run.reason.message;
    for (const std::string& difference : run.differences) ADD_FAILURE() << difference;
    for (const auto& [name, picture] : kPictureScenes) {
        auto compared = run.frames_compared.find(name);
        EXPECT_EQ(compared == run.frames_compared.end() ? 0u : compared->second, 4u)
            << "frames of " << name << " compared";
    }
}

// The cartridge is loaded once for the suite; if loading fails, its error is kept and every test
// is skipped with it.
class CartridgePictures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto loaded = testing::load_cartridge(ORVANE_TEST_CARTRIDGE);
        if (loaded.ok()) {
            cartridge_ = std::make_unique<testing::CartridgeProgram>(std::move(*loaded));
        } else {
            error_ = loaded.error();
        }
    }
    static void TearDownTestSuite() { cartridge_.reset(); }
    void SetUp() override {
        if (!cartridge_) GTEST_SKIP() << "the cartridge could not be loaded: " << error_;
    }

    static inline std::unique_ptr<testing::CartridgeProgram> cartridge_;
    static inline std::string error_;
};

// The interpreted run has no translation table.
TEST_F(CartridgePictures, EveryHeldFrameEqualsTheModelInterpreted) {
    expect_every_held_frame_equal(
        play(cartridge_->program, cartridge_->rom, nullptr, "interpreted"));
}

#ifdef ORVANE_CARTRIDGE_GAME_LIBRARY
// Compiled only when a game library is configured; the same comparisons run through that library's
// translated code.
TEST_F(CartridgePictures, EveryHeldFrameEqualsTheModelTranslated) {
    testing::OpenedGameLibrary opened = testing::open_game_library(ORVANE_CARTRIDGE_GAME_LIBRARY);
    ASSERT_TRUE(opened.table) << opened.error;
    expect_every_held_frame_equal(
        play(cartridge_->program, cartridge_->rom, opened.table, "translated"));
}
#endif

}  // namespace
}  // namespace orvane
