#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "nds/sound/not_done_list.h"
#include "nds/timeline.h"

namespace orvane::nds {

// The DS sound unit: 16 channels of PCM8, PCM16, IMA-ADPCM, square waves or noise, two capture
// units and the master mixer. Only the sound program reaches its registers; the ARM9 never does.
// It makes one stereo sample every 1,024 units of console time.
class SoundHardware final : public Timeline::Source {
public:
    static constexpr std::size_t main_memory_size = 0x400000;
    using MainMemory = std::span<u8, main_memory_size>;

    static constexpr u32 channel_base = 0x04000400;
    static constexpr u32 soundcnt_address = 0x04000500;
    static constexpr u32 soundbias_address = 0x04000504;
    static constexpr u32 capture_control_address = 0x04000508;
    static constexpr u32 capture_destination_address = 0x04000510;
    static constexpr u64 sample_period = 1024;

    // Channel control bits.
    static constexpr u32 control_start = 1u << 31;
    static constexpr u32 control_hold = 1u << 15;
    static constexpr u32 control_writable = 0xFF7F837F;
    // Capture control bits.
    static constexpr u8 capture_add = 1u << 0;
    static constexpr u8 capture_from_channel = 1u << 1;
    static constexpr u8 capture_one_shot = 1u << 2;
    static constexpr u8 capture_pcm8 = 1u << 3;
    static constexpr u8 capture_start = 1u << 7;

    enum class Interpolation : u8 { none = 0, linear = 1, cosine = 2, cubic = 3, gaussian = 4 };

    // One stereo sample: the DS's 10-bit output (SOUNDBIAS is silence) and the same as a level,
    // silence 0 and full scale 1.
    struct Output {
        u16 left = 0;
        u16 right = 0;
        float left_level = 0;
        float right_level = 0;
    };

    struct Counters {
        u64 samples_produced = 0;
        u64 samples_not_silent = 0;
        u64 channel_starts = 0;
        u64 channel_ends = 0;
        u64 capture_bytes = 0;
    };

    // What was written to a channel's registers (most of them cannot be read back).
    struct ChannelRegisters {
        u32 control = 0;
        u32 source = 0;
        u16 timer = 0;
        u16 loop_start = 0;
        u32 length = 0;
    };
    struct CaptureRegisters {
        u8 control = 0;
        u32 destination = 0;
        u16 length = 0;
    };

    explicit SoundHardware(MainMemory main_memory);
    SoundHardware(const SoundHardware&) = delete;
    SoundHardware& operator=(const SoundHardware&) = delete;

    // Register access, 1-4 bytes, least significant byte first.
    u32 read(u32 address, unsigned size) const;
    void write(u32 address, unsigned size, u32 value);

    u64 next_event() const override { return Timeline::no_event; }
    void advance(u64 time) override;

    void set_enhanced(bool on) { enhanced_ = on; }
    void set_interpolation(Interpolation mode) { interpolation_ = mode; }
    // Takes every sample made; without one, stretches of silence are skipped at no cost.
    void set_output(std::function<void(const Output&)> output) { output_ = std::move(output); }
    // Told of every capture write to main memory (guest address, size).
    std::function<void(u32 address, u64 size)> on_memory_written;
    // Told of every register write, before it takes effect: what the sound program did, for
    // replaying it elsewhere.
    std::function<void(u32 address, unsigned size, u32 value)> on_write;

    bool enhanced() const { return enhanced_; }
    Interpolation interpolation() const { return interpolation_; }
    bool channel_running(unsigned n) const { return (channels_[n].control & control_start) != 0; }
    bool capture_running(unsigned n) const { return (captures_[n].control & capture_start) != 0; }
    ChannelRegisters channel_registers(unsigned n) const {
        const Channel& c = channels_[n & 15];
        return {c.control, c.source, c.timer, c.loop_start, c.length};
    }
    CaptureRegisters capture_registers(unsigned n) const {
        const Capture& c = captures_[n & 1];
        return {c.control, c.destination, c.length};
    }
    u16 soundcnt() const { return soundcnt_; }
    u16 soundbias() const { return soundbias_; }
    u64 next_sample_time() const { return next_sample_; }
    const Counters& counters() const { return counters_; }
    const NotDoneList& diagnostics() const { return diagnostics_; }

    // The interpolation names of the settings; anything else means none.
    static Interpolation interpolation_named(std::string_view name);

private:
    struct Channel {
        u32 control = 0;
        u32 source = 0;
        u32 length = 0;
        u16 timer = 0;
        u16 loop_start = 0;
        u32 address = 0;
        u32 position = 0;
        s32 adpcm_value = 0;
        s32 adpcm_index = 0;
        bool adpcm_high = false;
        s32 adpcm_loop_value = 0;
        s32 adpcm_loop_index = 0;
        u32 square_step = 0;
        u16 noise = 0;
        bool noise_output = false;
        std::array<s32, 3> history{};

        unsigned format() const { return (control >> 29) & 3; }
        unsigned repeat() const { return (control >> 27) & 3; }
    };
    struct Capture {
        u8 control = 0;
        u32 destination = 0;
        u16 length = 0;
        u32 address = 0;
        u32 position = 0;
    };
    // A channel's two integer and two float contributions to one sample.
    struct Contribution {
        s64 left = 0;
        s64 right = 0;
        double left_level = 0;
        double right_level = 0;
    };

    u8 read_byte(u32 address) const;
    void write_byte(u32 address, u8 value);
    void write_channel_byte(unsigned n, unsigned offset, u8 value);
    void write_capture_control(unsigned n, u8 value);
    void start_channel(unsigned n);

    bool any_running() const;
    void mix_sample();
    Output silence() const;
    Contribution mix_channel(unsigned n);
    s32 fetch(unsigned n);
    bool step(unsigned n);
    void step_adpcm(Channel& channel);
    s32 interpolate(const Channel& channel, s32 current, s32 fraction) const;
    void capture_step(unsigned n, s64 sum);

    u8 data_byte(u32 address);
    void count(std::string_view message);

    MainMemory memory_;
    std::array<Channel, 16> channels_{};
    std::array<Capture, 2> captures_{};
    u16 soundcnt_ = 0;
    u16 soundbias_ = 0x200;
    bool enhanced_ = false;
    Interpolation interpolation_ = Interpolation::none;
    u64 next_sample_ = sample_period;
    std::function<void(const Output&)> output_;
    Counters counters_;
    NotDoneList diagnostics_;
};

}  // namespace orvane::nds
