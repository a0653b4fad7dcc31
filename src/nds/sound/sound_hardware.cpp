/*
 * Turns register writes from the sound program into channel and capture state, then builds the
 * stereo output one sample at a time. Writes land byte by byte: a channel or capture unit starts
 * only when its start bit goes from clear to set, which resets its playback state. advance calls
 * mix_sample once per sample time; mix_sample runs mix_channel on each running channel, which
 * fetches, steps and optionally interpolates its data. It then feeds the capture units, which
 * write back into main memory, and picks the left and right sources from SOUNDCNT before adding
 * SOUNDBIAS.
 */
#include "nds/sound/sound_hardware.h"

#include <algorithm>
#include <cmath>

#include "nds/sound/sound_tables.h"

namespace orvane::nds {

namespace {

// Diagnostic messages for count(); each is recorded in the not-done list when its case comes up
// during playback or capture.
constexpr const char* kReadOutside = "sound data was read from outside main memory, as silence";
constexpr const char* kCaptureOutside =
    "a capture unit was pointed outside main memory, and what it captured was dropped";
constexpr const char* kCaptureFromChannel =
    "a capture unit was started with a single channel as its source, which records nothing here";
constexpr const char* kCaptureAdd =
    "a capture unit was started with the bit that adds it to a channel's output, which does "
    "nothing here";
constexpr const char* kAdpcmLoopIntoHeader = "a compressed sound looped back into its own header";
constexpr const char* kManualEnd =
    "a channel in the \"manual\" repeat mode reached the end of its data and was stopped";

// Format 3 is the square/noise format; repeat 1 loops and 2 is one-shot, and step treats any other
// repeat value as the manual mode.
constexpr unsigned kPsgFormat = 3;
constexpr unsigned kLoop = 1;
constexpr unsigned kOneShot = 2;
// Each output sample adds this many ticks to a channel's or capture unit's 16-bit position
// counter.
constexpr u32 kTicksPerSample = 512;

// Only the top byte is checked; callers then mask with main_memory_size - 1, so 0x02400010 reads
// the same byte as 0x02000010.
bool in_main_memory(u32 address) {
    return (address >> 24) == 0x02;
}

// Volume and pan count 127 as 128, so that the loudest and the rightmost are exact.
s64 full_at_127(u32 value) {
    return value == 127 ? 128 : value;
}

// Indexed by control bits 8-9; the sample is shifted left by this before volume, so settings 0 to
// 3 scale it by 16, 8, 4 and 1.
constexpr std::array<unsigned, 4> kDividerShift = {4, 3, 2, 0};

}  // namespace

SoundHardware::SoundHardware(MainMemory main_memory) : memory_(main_memory) {}

// Any other name, the empty one included, gives none.
SoundHardware::Interpolation SoundHardware::interpolation_named(std::string_view name) {
    if (name == "linear") return Interpolation::linear;
    if (name == "cosine") return Interpolation::cosine;
    if (name == "cubic") return Interpolation::cubic;
    if (name == "gaussian") return Interpolation::gaussian;
    return Interpolation::none;
}

void SoundHardware::count(std::string_view message) {
    count_not_done(diagnostics_, message);
}

// Bytes are assembled lowest first and at most four are read; addresses with no register read as
// 0.
u32 SoundHardware::read(u32 address, unsigned size) const {
    u32 value = 0;
    for (unsigned i = 0; i < size && i < 4; ++i) value |= u32{read_byte(address + i)} << (8 * i);
    return value;
}

// on_write sees the whole access once, before any byte is applied. Bytes go in lowest first, so a
// 32-bit control write sets the lower three bytes before the byte holding the start bit can start
// the channel.
void SoundHardware::write(u32 address, unsigned size, u32 value) {
    if (on_write) on_write(address, size, value);
    for (unsigned i = 0; i < size && i < 4; ++i)
        write_byte(address + i, static_cast<u8>(value >> (8 * i)));
}

// Each channel has 16 bytes over 0x100 bytes; only its control word reads back, and every other
// offset reads 0.
u8 SoundHardware::read_byte(u32 address) const {
    if (address >= channel_base && address < channel_base + 0x100) {
        unsigned offset = address & 15;
        if (offset >= 4) return 0;
        return static_cast<u8>(channels_[(address >> 4) & 15].control >> (8 * offset));
    }
    switch (address) {
        case soundcnt_address:
        case soundcnt_address + 1:
            return static_cast<u8>(soundcnt_ >> (8 * (address & 1)));
        case soundbias_address:
        case soundbias_address + 1:
            return static_cast<u8>(soundbias_ >> (8 * (address & 1)));
        case capture_control_address:
        case capture_control_address + 1:
            return captures_[address & 1].control;
        default:
            break;
    }
    // Each capture unit has 8 bytes: the destination at offsets 0-3 reads back, while the length
    // and the rest read 0.
    if (address >= capture_destination_address && address < capture_destination_address + 16) {
        unsigned offset = address & 7;
        if (offset >= 4) return 0;
        return static_cast<u8>(captures_[(address >> 3) & 1].destination >> (8 * offset));
    }
    return 0;
}

void SoundHardware::write_byte(u32 address, u8 value) {
    if (address >= channel_base && address < channel_base + 0x100) {
        write_channel_byte((address >> 4) & 15, address & 15, value);
        return;
    }
    // Replaces one byte of a 16-bit field and then masks it; with SOUNDCNT's mask 0xBF7F, writing
    // 0xFF to the low byte stores 0x7F.
    auto set_byte16 = [](u16& field, unsigned byte, u8 v, u16 mask) {
        u16 shifted = static_cast<u16>(v << (8 * byte));
        field = static_cast<u16>(((field & ~(0xFF << (8 * byte))) | shifted) & mask);
    };
    switch (address) {
        case soundcnt_address:
        case soundcnt_address + 1:
            set_byte16(soundcnt_, address & 1, value, 0xBF7F);
            return;
        case soundbias_address:
        case soundbias_address + 1:
            set_byte16(soundbias_, address & 1, value, 0x3FF);
            return;
        case capture_control_address:
        case capture_control_address + 1:
            write_capture_control(address & 1, value);
            return;
        default:
            break;
    }
    if (address >= capture_destination_address && address < capture_destination_address + 16) {
        Capture& capture = captures_[(address >> 3) & 1];
        unsigned offset = address & 7;
        if (offset < 4) {
            u32 shift = 8 * offset;
            // The destination is kept word-aligned and within 27 bits.
            capture.destination =
                ((capture.destination & ~(0xFFu << shift)) | (u32{value} << shift)) & 0x07FFFFFC;
        } else if (offset < 6) {
            set_byte16(capture.length, offset - 4, value, 0xFFFF);
        }
    }
}

// Offsets 0-3 are control, 4-7 source, 8-9 timer, 10-11 loop start (in words) and 12-15 length (in
// words, 22 bits).
void SoundHardware::write_channel_byte(unsigned n, unsigned offset, u8 value) {
    Channel& channel = channels_[n];
    auto put = [value](u32 field, unsigned byte) {
        u32 shift = 8 * byte;
        return (field & ~(0xFFu << shift)) | (u32{value} << shift);
    };
    if (offset < 4) {
        // Only a clear-to-set change of the start bit restarts playback; rewriting the control
        // word while running keeps the channel's position.
        bool was_running = (channel.control & control_start) != 0;
        channel.control = put(channel.control, offset) & control_writable;
        if (!was_running && (channel.control & control_start) != 0) start_channel(n);
    } else if (offset < 8) {
        channel.source = put(channel.source, offset - 4) & 0x07FFFFFC;
    } else if (offset < 10) {
        channel.timer = static_cast<u16>(put(channel.timer, offset - 8));
    } else if (offset < 12) {
        channel.loop_start = static_cast<u16>(put(channel.loop_start, offset - 10));
    } else {
        channel.length = put(channel.length, offset - 12) & 0x003FFFFF;
    }
}

void SoundHardware::write_capture_control(unsigned n, u8 value) {
    Capture& capture = captures_[n];
    // On a rising start bit the write pointer returns to the destination and the position is
    // loaded from the timer of channel 1 (unit 0) or channel 3 (unit 1), whose timers then pace
    // the capture.
    if ((value & capture_start) != 0 && (capture.control & capture_start) == 0) {
        capture.address = capture.destination;
        capture.position = channels_[n == 0 ? 1 : 3].timer;
        if (value & capture_from_channel) count(kCaptureFromChannel);
        if (value & capture_add) count(kCaptureAdd);
    }
    // Keeps bits 0-3 and the start bit.
    capture.control = value & 0x8F;
}

// For ADPCM the first data word is a header: the low 16 bits are the first value and bits 16-22
// the table index, capped at 88. Decoding starts 4 bytes past the source. Square and noise
// channels restart their step and seed the noise register with 0x7FFF.
void SoundHardware::start_channel(unsigned n) {
    Channel& channel = channels_[n];
    ++counters_.channel_starts;
    channel.address = channel.source;
    channel.position = channel.timer;
    channel.history = {};
    if (channel.format() == 2) {
        u32 header = 0;
        for (unsigned i = 0; i < 4; ++i) header |= u32{data_byte(channel.source + i)} << (8 * i);
        channel.adpcm_value = static_cast<s16>(header & 0xFFFF);
        channel.adpcm_index = std::min<s32>((header >> 16) & 0x7F, 88);
        channel.adpcm_high = false;
        channel.adpcm_loop_value = 0;
        channel.adpcm_loop_index = 0;
        channel.address = channel.source + 4;
    } else if (channel.format() == kPsgFormat) {
        channel.square_step = 0;
        channel.noise = 0x7FFF;
        channel.noise_output = false;
    }
}

// A read outside main memory is recorded and gives 0, which plays as silence.
u8 SoundHardware::data_byte(u32 address) {
    if (!in_main_memory(address)) {
        count(kReadOutside);
        return 0;
    }
    return memory_[address & (main_memory_size - 1)];
}

bool SoundHardware::any_running() const {
    for (const Channel& channel : channels_)
        if (channel.control & control_start) return true;
    return capture_running(0) || capture_running(1);
}

// With no output callback and nothing audible, every due sample time is skipped at once. For
// example, next_sample_ 1024 and time 5000 give (5000 - 1024) / 1024 + 1 = 4 samples, leaving
// next_sample_ at 5120. This matches mix_sample, which steps no channel in that state either.
void SoundHardware::advance(u64 time) {
    while (time >= next_sample_) {
        if (!output_ && ((soundcnt_ & 0x8000) == 0 || !any_running())) {
            u64 skipped = (time - next_sample_) / sample_period + 1;
            counters_.samples_produced += skipped;
            next_sample_ += skipped * sample_period;
            return;
        }
        mix_sample();
        next_sample_ += sample_period;
    }
}

// Both outputs sit at SOUNDBIAS; the level is the bias's offset from 512, or 0 in enhanced mode,
// so a bias of 0x200 gives level 0.
SoundHardware::Output SoundHardware::silence() const {
    Output out;
    out.left = out.right = soundbias_;
    float level = enhanced_ ? 0.0f : (static_cast<float>(soundbias_) - 512.0f) / 512.0f;
    out.left_level = out.right_level = level;
    return out;
}

// PCM8 is scaled by 256 into the 16-bit range, and PCM16 is read little-endian. In format 3,
// channels 14-15 give noise, 8-13 give square waves and 0-7 give 0.
s32 SoundHardware::fetch(unsigned n) {
    Channel& channel = channels_[n];
    switch (channel.format()) {
        case 0:
            return static_cast<s8>(data_byte(channel.address)) * 256;
        case 1:
            return static_cast<s16>(data_byte(channel.address) |
                                    (data_byte(channel.address + 1) << 8));
        case 2:
            return channel.adpcm_value;
        default:
            break;
    }
    if (n >= 14) return channel.noise_output ? -0x7FFF : 0x7FFF;
    // The output is high for the last duty+1 of the 8 steps, with duty 7 always low; duty 3 is
    // high on steps 4-7.
    if (n >= 8) {
        u32 duty = (channel.control >> 24) & 7;
        return (duty == 7 || channel.square_step < 7 - duty) ? -0x7FFF : 0x7FFF;
    }
    return 0;
}

// Decodes one 4-bit code, low nibble first. The value and index are saved when the low nibble at
// the loop start is reached, for step to restore on looping. For example, step 7 with code 5 gives
// diff 7/8 + 7/4 + 7 = 0 + 1 + 7 = 8, added because bit 3 is clear.
void SoundHardware::step_adpcm(Channel& channel) {
    if (channel.address == channel.source + u32{channel.loop_start} * 4 && !channel.adpcm_high) {
        channel.adpcm_loop_value = channel.adpcm_value;
        channel.adpcm_loop_index = channel.adpcm_index;
    }
    u8 byte = data_byte(channel.address);
    u32 nibble = channel.adpcm_high ? byte >> 4 : byte & 15;
    s32 step = sound_tables::adpcm_steps[channel.adpcm_index];
    s32 diff = step / 8;
    if (nibble & 1) diff += step / 4;
    if (nibble & 2) diff += step / 2;
    if (nibble & 4) diff += step;
    channel.adpcm_value = (nibble & 8) ? std::max(channel.adpcm_value - diff, -0x7FFF)
                                       : std::min(channel.adpcm_value + diff, 0x7FFF);
    channel.adpcm_index =
        std::clamp(channel.adpcm_index + sound_tables::adpcm_index_change[nibble & 7], 0, 88);
    if (channel.adpcm_high) ++channel.address;
    channel.adpcm_high = !channel.adpcm_high;
}

// Returns false only when the channel has just stopped. Square and noise channels never end. For
// the other formats, source 0x02000000, loop start 2 and length 3 end at 0x02000014 and loop back
// to 0x02000008.
bool SoundHardware::step(unsigned n) {
    Channel& channel = channels_[n];
    switch (channel.format()) {
        case 0:
            ++channel.address;
            break;
        case 1:
            channel.address += 2;
            break;
        case 2:
            step_adpcm(channel);
            break;
        default:
            if (n >= 14) {
                // The noise register shifts right, and when the bit shifted out is 1 it is XORed
                // with 0x6000; that bit is the channel's output.
                bool out = (channel.noise & 1) != 0;
                channel.noise_output = out;
                channel.noise = static_cast<u16>(channel.noise >> 1);
                if (out) channel.noise ^= 0x6000;
            } else if (n >= 8) {
                channel.square_step = (channel.square_step + 1) & 7;
            }
            return true;
    }
    u32 end = channel.source + (u32{channel.loop_start} + channel.length) * 4;
    if (channel.address < end) return true;
    if (channel.repeat() == kLoop) {
        channel.address = channel.source + u32{channel.loop_start} * 4;
        if (channel.format() == 2) {
            channel.adpcm_value = channel.adpcm_loop_value;
            channel.adpcm_index = channel.adpcm_loop_index;
            channel.adpcm_high = false;
            if (channel.loop_start == 0) count(kAdpcmLoopIntoHeader);
        }
        return true;
    }
    // Every repeat mode other than loop stops here; modes other than one-shot are also recorded.
    if (channel.repeat() != kOneShot) count(kManualEnd);
    channel.control &= ~control_start;
    ++counters_.channel_ends;
    return false;
}

// f runs 0-255 from the previous sample h0 towards the current one a; linear with a 1000, h0 0 and
// f 128 gives 128000 >> 8 = 500. Cubic and gaussian also weigh the two older samples; gaussian
// halves and clamps each input so its sum fits 16 bits after clamping.
s32 SoundHardware::interpolate(const Channel& channel, s32 a, s32 f) const {
    const s32 h0 = channel.history[0];
    const s32 h1 = channel.history[1];
    const s32 h2 = channel.history[2];
    switch (interpolation_) {
        case Interpolation::linear:
            return (a * f + h0 * (255 - f)) >> 8;
        case Interpolation::cosine: {
            const auto& c = sound_tables::cosine();
            return (a * c[f] + h0 * c[255 - f]) >> 14;
        }
        case Interpolation::cubic: {
            const auto& k = sound_tables::cubic()[f];
            s64 sum = s64{k[0]} * h2 + s64{k[1]} * h1 + s64{k[2]} * h0 + s64{k[3]} * a;
            return static_cast<s32>(sum >> 14);
        }
        case Interpolation::gaussian: {
            const auto& g = sound_tables::gaussian;
            auto half = [](s32 v) { return std::clamp(v >> 1, -16378, 16376); };
            s32 sum = ((g[255 - f] * half(h2)) >> 10) + ((g[511 - f] * half(h1)) >> 10) +
                      ((g[256 + f] * half(h0)) >> 10) + ((g[f] * half(a)) >> 10);
            return std::clamp(sum, -32768, 32767);
        }
        case Interpolation::none:
            break;
    }
    return a;
}

// Each overflow of position past 0xFFFF steps the channel once and reloads with the timer. A timer
// of 0xFE00 steps once per sample, and 0xFF00 steps twice, since 0xFF00 + 0x200 overflows to
// 0x100, and 0x100 + 0xFF00 overflows again. History is shifted only when interpolating.
SoundHardware::Contribution SoundHardware::mix_channel(unsigned n) {
    Channel& channel = channels_[n];
    const s32 first = fetch(n);
    s32 current = first;
    const bool interpolating =
        interpolation_ != Interpolation::none && channel.format() != kPsgFormat;
    bool stopped = false;
    channel.position += kTicksPerSample;
    while (channel.position >= 0x10000) {
        channel.position = channel.position - 0x10000 + channel.timer;
        if (interpolating) {
            channel.history[2] = channel.history[1];
            channel.history[1] = channel.history[0];
            channel.history[0] = current;
        }
        if (!step(n)) {
            stopped = true;
            break;
        }
        if (interpolating) current = fetch(n);
    }

    const u32 control = channel.control;
    const s64 volume = full_at_127(control & 0x7F);
    const unsigned shift = kDividerShift[(control >> 8) & 3];
    const s64 pan = full_at_127((control >> 16) & 0x7F);

    Contribution out;
    // The DS itself plays the sample the step began with; interpolation only shapes the levels.
    s64 x = (s64{first} << shift) * volume;
    // Pan splits the scaled sample: pan 64 gives each side half, and pan 127, counted as 128,
    // gives all to the right.
    out.left = (x * (128 - pan) / 128) >> 3;
    out.right = (x * pan / 128) >> 3;
    if (enhanced_ || interpolation_ != Interpolation::none) {
        s32 d = first;
        if (interpolating) {
            d = current;
            if (!stopped) {
                s64 timer = channel.timer;
                // How far the position has moved through the current step's span, from the timer
                // to 0x10000, scaled to 0-255; timer 0xF000 with position 0xF800 gives 0x800 * 256
                // / 0x1000 = 128.
                s64 fraction = ((s64{channel.position} - timer) * 256) / (0x10000 - timer);
                d = interpolate(channel, current,
                                static_cast<s32>(std::clamp<s64>(fraction, 0, 255)));
            }
        }
        // The same gain as the integer path before its >> 3, kept unrounded; mix_sample rescales
        // it by master / 2^30.
        double c = static_cast<double>(1u << shift) * static_cast<double>(volume) * d;
        out.left_level = static_cast<double>(128 - pan) * c / 1024.0;
        out.right_level = static_cast<double>(pan) * c / 1024.0;
    }
    return out;
}

// Paced like a channel from channel 1's or 3's timer. The mix is clamped to 24 bits signed; PCM8
// stores bits 16-23 and PCM16 bits 8-23. The buffer is length words, at least one; one-shot stops
// at its end, otherwise it wraps to the destination.
void SoundHardware::capture_step(unsigned n, s64 sum) {
    Capture& capture = captures_[n];
    capture.position += kTicksPerSample;
    while (capture.position > 0xFFFF) {
        capture.position = capture.position - 0x10000 + channels_[n == 0 ? 1 : 3].timer;
        const u32 size = (capture.control & capture_pcm8) ? 1 : 2;
        // With the channel-source bit set, nothing is written, but the address still advances.
        if ((capture.control & capture_from_channel) == 0) {
            s64 value = std::clamp<s64>(sum, -0x800000, 0x7FFFFF);
            if (!in_main_memory(capture.address)) {
                count(kCaptureOutside);
            } else {
                u32 at = capture.address & (main_memory_size - 1);
                if (size == 1) {
                    memory_[at] = static_cast<u8>(value >> 16);
                } else {
                    u16 half = static_cast<u16>(value >> 8);
                    memory_[at] = static_cast<u8>(half);
                    memory_[(at + 1) & (main_memory_size - 1)] = static_cast<u8>(half >> 8);
                }
                // Reports the unmasked guest address.
                if (on_memory_written) on_memory_written(capture.address, size);
                counters_.capture_bytes += size;
            }
        }
        capture.address += size;
        if (capture.address >= capture.destination + std::max<u32>(capture.length, 1) * 4) {
            if (capture.control & capture_one_shot) {
                capture.control &= static_cast<u8>(~capture_start);
                return;
            }
            capture.address = capture.destination;
        }
    }
}

void SoundHardware::mix_sample() {
    ++counters_.samples_produced;
    Output out;
    // While silent, no channel is stepped and no capture advances.
    if ((soundcnt_ & 0x8000) == 0 || !any_running()) {
        out = silence();
    } else {
        const bool high_precision = enhanced_ || interpolation_ != Interpolation::none;
        Contribution mixer;
        Contribution channel1;
        Contribution channel3;
        for (unsigned n = 0; n < 16; ++n) {
            if ((channels_[n].control & control_start) == 0) continue;
            Contribution c = mix_channel(n);
            if (n == 1) channel1 = c;
            if (n == 3) channel3 = c;
            // SOUNDCNT bits 12 and 13 keep channels 1 and 3 out of the mixer; their contributions
            // are still kept for pick.
            if ((n == 1 && (soundcnt_ & 0x1000)) || (n == 3 && (soundcnt_ & 0x2000))) continue;
            mixer.left += c.left;
            mixer.right += c.right;
            mixer.left_level += c.left_level;
            mixer.right_level += c.right_level;
        }
        // Captures take the mixer's sum before master volume: unit 0 the left, unit 1 the right.
        if (capture_running(0)) capture_step(0, mixer.left);
        if (capture_running(1)) capture_step(1, mixer.right);

        // The source value 0 takes the mixer, 1 channel 1, 2 channel 3 and 3 both; bits 8-9 choose
        // the left and bits 10-11 the right.
        auto pick = [&](unsigned source, auto Contribution::*field) {
            switch (source) {
                case 1:
                    return channel1.*field;
                case 2:
                    return channel3.*field;
                case 3:
                    return channel1.*field + channel3.*field;
                default:
                    return mixer.*field;
            }
        };
        const unsigned left_source = (soundcnt_ >> 8) & 3;
        const unsigned right_source = (soundcnt_ >> 10) & 3;
        const s64 master = full_at_127(soundcnt_ & 0x7F);
        // A PCM16 sample of 16384 at volume 127, divider shift 0 and pan 64 gives a left sum of
        // 131072; at master 127, that is 131072 >> 14 = 8, plus a bias of 512 gives 520.
        auto ten_bits = [&](s64 sum) {
            return static_cast<u16>(
                std::clamp<s64>(((master * sum / 128) >> 14) + soundbias_, 0, 1023));
        };
        out.left = ten_bits(pick(left_source, &Contribution::left));
        out.right = ten_bits(pick(right_source, &Contribution::right));
        if (!high_precision) {
            out.left_level = (static_cast<float>(out.left) - 512.0f) / 512.0f;
            out.right_level = (static_cast<float>(out.right) - 512.0f) / 512.0f;
        } else {
            // The same example gives a level of 64 * 2097152 / 1024 * 128 / 2^30 = 0.015625, which
            // is 8/512, matching the integer path.
            const double scale = static_cast<double>(master) / 1073741824.0;
            double left = pick(left_source, &Contribution::left_level) * scale;
            double right = pick(right_source, &Contribution::right_level) * scale;
            if (!enhanced_) {
                // The DS's 10-bit rounding, applied to the interpolated mix.
                auto quantised = [&](double level) {
                    double ten = std::clamp(std::floor(level * 512.0) + soundbias_, 0.0, 1023.0);
                    return (ten - 512.0) / 512.0;
                };
                left = quantised(left);
                right = quantised(right);
            }
            out.left_level = static_cast<float>(left);
            out.right_level = static_cast<float>(right);
        }
    }
    // A sample counts as not silent when either side differs from SOUNDBIAS.
    if (out.left != soundbias_ || out.right != soundbias_) ++counters_.samples_not_silent;
    if (output_) output_(out);
}

}  // namespace orvane::nds
