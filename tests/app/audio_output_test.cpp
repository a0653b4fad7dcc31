/*
 * Checks how AudioOutput drives an AudioDevice: the speed ratio it takes from the queue depth,
 * emptying an overfull queue, volume with a one-frame resampling delay, and pausing when sound is
 * off. Each fixture test sets the FakeDevice's depth by hand, and put never raises it, so the
 * ratio stays fixed for the whole test.
 */
#include "app/audio_output.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace orvane::app {
namespace {

// A device that keeps what it was given and reports a queue depth set by the test.
struct FakeDevice final : AudioDevice {
    // Depth in bytes; the tests count 8 bytes per stereo frame of two floats.
    std::uint64_t queued = 0;
    int clears = 0;
    bool paused = true;
    std::vector<float> received;

    std::uint64_t queued_bytes() override { return queued; }
    void clear() override {
        ++clears;
        queued = 0;
    }
    void put(const float* samples, std::uint32_t bytes) override {
        received.insert(received.end(), samples, samples + bytes / sizeof(float));
    }
    void set_paused(bool on) override { paused = on; }
};

struct AudioOutputTest : ::testing::Test {
    AudioOutputTest() {
        auto made = std::make_unique<FakeDevice>();
        device = made.get();
        output = std::make_unique<AudioOutput>(std::move(made));
        // Sound on at full volume; this does not count as a clear.
        output->apply(true, 100);
    }
    FakeDevice* device;
    std::unique_ptr<AudioOutput> output;
};

TEST(AudioOutputRatio, FollowsTheQueueDepth) {
    struct Case {
        std::uint64_t frames;
        double ratio;
    };
    // The ratio rises linearly from 0.995 at an empty queue to 1.005 at 4800 frames and stays
    // there: 1200 frames gives 0.995 + 0.0025 = 0.9975.
    const Case cases[] = {{2400, 1.0}, {4800, 1.005},  {19200, 1.005},
                          {0, 0.995},  {1200, 0.9975}, {3600, 1.0025}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(AudioOutput::ratio_for(c.frames), c.ratio) << c.frames;
}

TEST_F(AudioOutputTest, AnOverfullQueueIsEmptiedAndTheRatioUsesTheDepthBefore) {
    // One frame past most_frames empties the queue once, yet the ratio comes from the depth read
    // before emptying.
    device->queued = (AudioOutput::most_frames + 1) * 8;
    std::vector<float> samples(2 * 800, 0.1f);
    output->queue(samples);
    EXPECT_EQ(device->clears, 1);
    EXPECT_DOUBLE_EQ(output->ratio(), 1.005);
    // A depth of exactly most_frames is kept, so only a depth above it is cleared.
    device->queued = AudioOutput::most_frames * 8;
    output->queue(samples);
    EXPECT_EQ(device->clears, 1);
}

TEST_F(AudioOutputTest, GainThenALinearStepKeptAcrossFrames) {
    output->apply(true, 50);
    device->queued = 2400 * 8;  // ratio 1
    std::vector<float> ramp;
    for (int i = 1; i <= 8; ++i) {
        ramp.push_back(static_cast<float>(i) / 10);
        ramp.push_back(-static_cast<float>(i) / 10);
    }
    // Four frames per call at half volume, so 0.1 comes out as 0.05; eight frames in give eight
    // out, with the last one (0.8) still held back.
    output->queue(std::span<const float>(ramp.data(), 8));
    output->queue(std::span<const float>(ramp.data() + 8, 8));
    // One frame late: the step begins at the last frame of the previous call (silence first).
    const std::vector<float> expected = {0.0f, 0.0f,  0.05f, -0.05f, 0.1f, -0.1f, 0.15f, -0.15f,
                                         0.2f, -0.2f, 0.25f, -0.25f, 0.3f, -0.3f, 0.35f, -0.35f};
    ASSERT_EQ(device->received.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ(device->received[i], expected[i]) << i;
}

TEST_F(AudioOutputTest, AFasterRatioPlaysFewerFramesOverTime) {
    device->queued = 100 * 8;  // nearly dry: 0.5 % slower, so more frames
    std::vector<float> samples(2 * 800, 0.0f);
    for (int i = 0; i < 100; ++i) output->queue(samples);
    double made = static_cast<double>(device->received.size()) / 2;
    // 100 calls of 800 frames is 80000 in; ratio_for(100) is about 0.9952, which gives about 80385
    // out.
    EXPECT_NEAR(made, 80000 / AudioOutput::ratio_for(100), 2);
}

TEST_F(AudioOutputTest, SoundOffPausesClearsAndQueuesNothing) {
    output->apply(false, 100);
    EXPECT_TRUE(device->paused);
    // Sound off empties the device once, and queue then drops samples instead of passing them on.
    EXPECT_EQ(device->clears, 1);
    EXPECT_FALSE(output->playing());
    std::vector<float> samples(2 * 10, 0.5f);
    output->queue(samples);
    EXPECT_TRUE(device->received.empty());
    output->apply(true, 100);
    EXPECT_FALSE(device->paused);
    EXPECT_TRUE(output->playing());
}

}  // namespace
}  // namespace orvane::app
