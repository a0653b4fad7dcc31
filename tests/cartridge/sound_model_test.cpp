// The cartridge's sound scenes on the console, sample for sample against the host's model of the
// sound unit: the register writes the sound program made are replayed on the model, which must
// mix the same samples; and the program's recording must be the model's samples at 48,000 Hz.
#include "sound_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "nds/headless_runner.h"
#include "nds/sound/sound_hardware.h"
#include "support/cartridge.h"
#include "support/run_program.h"

namespace orvane {
namespace {

using nds::SoundHardware;

// The 64-bit scene mask is stored here as two 32-bit words: the low half at this address and the
// high half four bytes on. record writes it only when the mask is nonzero, so otherwise the
// cartridge's own value stands.
constexpr std::uint32_t kSceneMask = 0x02000008 + 20;

// The scene mask that runs only the sound scenes, found by their names in the results block,
// which the cartridge writes before its first scene.
std::uint64_t sound_scenes_mask(const testing::CartridgeProgram& cartridge) {
    // A console of its own is booted and run for two frames, which is enough for the cartridge to
    // fill in its results block. Only the mask is kept from this run.
    nds::HeadlessRunner runner(cartridge.program, nullptr, cartridge.rom.image());
    EXPECT_TRUE(runner.boot().ok());
    runner.run(2);
    const nds::Arm9Bus& bus = runner.console().bus();
    // The scene count sits 12 bytes into the block. Each scene's entry is 16 bytes long, starting
    // at offset 16, with its name in the first word. The count is capped at 64 because the mask
    // has one bit per scene.
    std::uint32_t count = bus.read_main(testing::kCartridgeResults + 12, 4);
    std::uint64_t mask = 0;
    for (std::uint32_t i = 0; i < count && i < 64; ++i) {
        std::uint32_t name = bus.read_main(testing::kCartridgeResults + 16 + 16 * i, 4);
        // Only the low three bytes are compared, as the letters S, N, D in memory order. For
        // example, a scene at index 5 named this way sets bit 5, the value 32.
        if ((name & 0xFFFFFF) == ('S' | 'N' << 8 | 'D' << 16)) mask |= 1ull << i;
    }
    // Exactly three scenes must match.
    EXPECT_EQ(std::popcount(mask), 3);
    return mask;
}

// One run's trace: every mixed output, every sound-register write stamped with the count of
// samples made before it, and main memory at the end.
struct Recording {
    struct Write {
        std::uint64_t sample;  // samples made before it
        std::uint32_t address;
        unsigned size;
        std::uint32_t value;
    };
    std::vector<SoundHardware::Output> outputs;
    std::vector<Write> writes;
    std::vector<std::uint8_t> memory;  // main memory at the end, where the waves still are
};

// With a scene mask (0: all scenes).
Recording record(const testing::CartridgeProgram& cartridge, bool enhanced,
                 SoundHardware::Interpolation mode, std::uint64_t frames,
                 std::uint64_t scene_mask) {
    Recording recording;
    // Each call uses a fresh console, so every mode and quality starts from the same boot.
    nds::HeadlessRunner runner(cartridge.program, nullptr, cartridge.rom.image());
    EXPECT_TRUE(runner.boot().ok());
    SoundHardware& hardware = runner.console().sound_hardware();
    // Quality and interpolation are set before the run starts, so the whole recording uses them.
    hardware.set_enhanced(enhanced);
    hardware.set_interpolation(mode);
    hardware.set_output(
        [&](const SoundHardware::Output& out) { recording.outputs.push_back(out); });
    // Each write is stamped with samples_produced at that moment, and replay applies it before
    // mixing the sample with that index. For example, a write made after 3 samples goes in before
    // sample 3.
    hardware.on_write = [&](std::uint32_t address, unsigned size, std::uint32_t value) {
        recording.writes.push_back({hardware.counters().samples_produced, address, size, value});
    };
    // What the sound program set at boot, before anything listened.
    recording.writes.push_back({0, SoundHardware::soundcnt_address, 2, hardware.soundcnt()});
    // Both seeded entries are stamped 0, so the model starts from the control and bias values the
    // console already had.
    recording.writes.push_back({0, SoundHardware::soundbias_address, 2, hardware.soundbias()});
    // A zero mask leaves the cartridge's own mask alone.
    if (scene_mask != 0) {
        runner.console().bus().write_main(kSceneMask, 4, static_cast<std::uint32_t>(scene_mask));
        runner.console().bus().write_main(kSceneMask + 4, 4,
                                          static_cast<std::uint32_t>(scene_mask >> 32));
    }
    runner.run(frames);
    // Fewer than 5000 non-silent samples means the scenes did not play, so a match would prove
    // little.
    EXPECT_GT(hardware.counters().samples_not_silent, 5000u) << "the scenes made no sound";
    // Memory is taken at the end, so the replay reads wave data as it stands after the run.
    auto memory = runner.console().bus().main_memory();
    recording.memory.assign(memory.begin(), memory.end());
    return recording;
}

// The model's samples for the recorded writes, as many as the console made.
std::vector<SoundModelSample> replay(Recording& recording, bool enhanced, int interpolation) {
    SoundModel model;
    // The model works on the recording's memory copy; enhanced is passed as 1 or 0 and
    // interpolation as an integer.
    sound_model_init(&model, recording.memory.data(), enhanced ? 1 : 0, interpolation);
    std::vector<SoundModelSample> samples;
    std::size_t next_write = 0;
    for (std::size_t i = 0; i < recording.outputs.size(); ++i) {
        // Writes stamped at most i go in before sample i is mixed, so the model sees the register
        // state the console had at that sample. Writes made after the last output are never
        // applied.
        while (next_write < recording.writes.size() && recording.writes[next_write].sample <= i) {
            const auto& w = recording.writes[next_write++];
            sound_model_write(&model, w.address, w.size, w.value);
        }
        // One model sample is made per console output, so indices line up between the two vectors.
        samples.push_back(sound_model_mix(&model));
    }
    return samples;
}

class SoundScenes : public ::testing::Test {
protected:
    // The cartridge is loaded once per test from the build-time path. A missing file skips the
    // test; a load failure fails it.
    void SetUp() override {
        if (!std::filesystem::exists(ORVANE_TEST_CARTRIDGE)) GTEST_SKIP() << "no cartridge";
        auto loaded = testing::load_cartridge(ORVANE_TEST_CARTRIDGE);
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        cartridge_ = std::make_unique<testing::CartridgeProgram>(std::move(*loaded));
    }
    std::unique_ptr<testing::CartridgeProgram> cartridge_;
};

TEST_F(SoundScenes, EverySampleIsTheModelsInEveryMode) {
    using I = SoundHardware::Interpolation;
    // The mask is found once and reused for all ten runs: five interpolations times two qualities.
    const std::uint64_t mask = sound_scenes_mask(*cartridge_);
    for (I mode : {I::none, I::linear, I::cosine, I::cubic, I::gaussian}) {
        for (bool enhanced : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "interpolation " << static_cast<int>(mode)
                                              << (enhanced ? ", enhanced" : ", original"));
            // Each run plays 60 frames of the sound scenes only, on a fresh console.
            Recording recording = record(*cartridge_, enhanced, mode, 60, mask);
            auto model = replay(recording, enhanced, static_cast<int>(mode));
            std::size_t first_sound = 0;
            // Leading samples where the model gives 0x200 on both sides are skipped, and
            // comparison starts at the first other sample. The assertion below requires at least
            // one such sample.
            while (first_sound < model.size() && model[first_sound].left == 0x200 &&
                   model[first_sound].right == 0x200)
                ++first_sound;
            ASSERT_LT(first_sound, model.size());
            int reported = 0;
            // At most five mismatches are reported per run; after that, the comparison for that
            // run stops.
            for (std::size_t i = first_sound; i < model.size() && reported < 5; ++i) {
                const auto& got = recording.outputs[i];
                const auto& want = model[i];
                // Raw sample values must match exactly, and the float levels must agree within
                // 1e-6.
                bool same = got.left == want.left && got.right == want.right &&
                            std::abs(got.left_level - want.left_level) <= 1e-6f &&
                            std::abs(got.right_level - want.right_level) <= 1e-6f;
                if (!same) {
                    ++reported;
                    ADD_FAILURE() << "sample " << i << ": got " << got.left << " " << got.right
                                  << " " << got.left_level << " " << got.right_level
                                  << ", the model " << want.left << " " << want.right << " "
                                  << want.left_level << " " << want.right_level;
                }
            }
        }
    }
}

// The mixer's 48,000 Hz output from 32,728 Hz samples, worked out here with the Kaiser-windowed
// sinc at each output frame's exact fraction.
class Sinc {
public:
    // This is input frames per output frame. Output m lies at input position m times 0.681833. For
    // example, m = 3 gives 2.0455: whole 2, fraction 0.0455.
    static constexpr double kStep = 32728.0 / 48000.0;
    // The sinc's argument and its gain are both scaled by this, which puts the passband edge at
    // 0.95 of the input Nyquist rate.
    static constexpr double kCutoff = 0.95;

    // Output frame m, left and right.
    std::array<double, 2> at(const std::vector<float>& input, std::size_t m) const {
        // Output m stands at input frame m * step; the 15 frames before the first are silence.
        double position = static_cast<double>(m) * kStep;
        auto whole = static_cast<long>(std::floor(position));
        double fraction = position - static_cast<double>(whole);
        // There are 32 taps, covering input frames whole - 15 through whole + 16. x is each tap's
        // distance from the exact position.
        double taps[32];
        double sum = 0;
        for (int k = 0; k < 32; ++k) {
            double x = (k - 15) - fraction;
            double r = x / 16;
            // A Kaiser window with beta 8.6 over a half-width of 16 frames, divided by i0(8.6) so
            // that it is 1 at its centre. Taps with |x| of 16 or more get 0.
            double window = std::abs(r) < 1 ? i0(8.6 * std::sqrt(1 - r * r)) / i0_beta_ : 0;
            double y = kCutoff * x;
            // y is zero only when fraction is 0 and k is 15; there the sinc's limit, 1, is used.
            double sinc = y == 0 ? 1 : std::sin(std::numbers::pi * y) / (std::numbers::pi * y);
            taps[k] = sinc * kCutoff * window;
            sum += taps[k];
        }
        std::array<double, 2> out{};
        for (int k = 0; k < 32; ++k) {
            long frame = whole - 15 + k;
            // Frames before the start or past the end of the interleaved left-right input count as
            // silence; the input holds size / 2 frames.
            if (frame < 0 || static_cast<std::size_t>(frame) >= input.size() / 2) continue;
            for (int side = 0; side < 2; ++side)
                out[side] += taps[k] / sum * input[2 * frame + side];
        }
        return out;
    }

private:
    // The zeroth-order modified Bessel function, by its power series. term is (x/2)^m / m! and its
    // square is added each step. The loop stops after 63 terms, or once a term falls below 1e-17
    // of the sum.
    static double i0(double x) {
        double sum = 1, term = 1;
        for (int m = 1; m < 64 && term > 1e-17 * sum; ++m) {
            term *= (x / 2) / m;
            sum += term * term;
        }
        return sum;
    }
    // Computed once per object, as the window's normalizer.
    const double i0_beta_ = i0(8.6);
};

TEST_F(SoundScenes, TheRecordingIsTheModelAt48000Hz) {
    // An empty program path means the executable was not built, so the test is skipped.
    if (std::string(ORVANE_PROGRAM).empty()) GTEST_SKIP() << "the program is not built";
    testing::ScratchFolder data("sound-model");
    const auto wav = data.path() / "sound.wav";
    auto env = testing::isolated_environment(data.path());
    // The program runs 600 frames unpaced with audio output off, recording the mix to a WAV file.
    // Its data folder is isolated in a scratch folder.
    auto run = testing::run_program(ORVANE_PROGRAM,
                                    {ORVANE_TEST_CARTRIDGE, "--frames", "600", "--unthrottled",
                                     "--mute", "--record-sound", wav.string()},
                                    env);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string bytes = testing::read_whole_file(wav);
    // The first 44 bytes are the WAV header; the rest is read as 16-bit little-endian stereo
    // frames.
    ASSERT_GT(bytes.size(), 44u);

    // The program's defaults: enhanced quality, cubic interpolation.
    Recording recording = record(*cartridge_, true, SoundHardware::Interpolation::cubic, 600, 0);
    // The same 600 frames with mask 0, so every scene plays from boot as in the program's run.
    auto model = replay(recording, true, 3);
    // Levels are interleaved left then right, the layout that Sinc::at reads.
    std::vector<float> levels;
    for (const auto& sample : model) {
        levels.push_back(sample.left_level);
        levels.push_back(sample.right_level);
    }
    // Each frame is four bytes, two per side.
    const std::size_t frames = (bytes.size() - 44) / 4;
    ASSERT_GT(frames, 400000u);
    Sinc sinc;
    int reported = 0;
    std::size_t sounding = 0;
    // The loop stops after five reported mismatches, so sounding is counted in full only on a
    // passing run.
    for (std::size_t m = 0; m < frames && reported < 5; ++m) {
        const auto want_levels = sinc.at(levels, m);
        for (int side = 0; side < 2; ++side) {
            std::size_t at = 44 + 4 * m + 2 * side;
            // The two little-endian bytes are assembled into a signed 16-bit value.
            auto got = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[at]) |
                                                 static_cast<unsigned char>(bytes[at + 1]) << 8);
            double level = std::clamp(want_levels[side], -1.0, 1.0);
            // The level is clamped to [-1, 1], multiplied by 32767 and rounded half away from
            // zero. For example, 0.5 gives 16383.5, which rounds to 16384.
            long want = std::lround(level * 32767);
            if (got != 0) ++sounding;
            // A difference of one step on either side is allowed.
            if (std::abs(got - want) > 1) {
                ++reported;
                ADD_FAILURE() << "frame " << m << " side " << side << ": " << got << ", the model "
                              << want;
            }
        }
    }
    // More than 10000 nonzero values are required, so a silent recording cannot pass.
    EXPECT_GT(sounding, 10000u);
}

}  // namespace
}  // namespace orvane
