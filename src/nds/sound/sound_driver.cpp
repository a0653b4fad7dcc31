/*
 * Carries out command lists that another processor sends as main-memory addresses, and times the
 * sound program's frames and alarms. receive queues each list address; a zero word, or the next
 * frame in advance, walks every queued list entry by entry and dispatches each command either to
 * the Sequencer or to writes to the channel, capture and control registers of SoundHardware.
 * advance interleaves alarm firings and frames in time order, and each frame runs the sequencer
 * and then writes status into the shared block in main memory. The shared block address must be
 * set by command 29 before variables, finished-list counts or status can be stored. Per-channel
 * volume and pan copies are kept so that surround and the master pan can rewrite the registers
 * later.
 */
#include "nds/sound/sound_driver.h"

#include <algorithm>

#include "base/profile.h"
#include "base/text.h"
#include "nds/sound/sound_hardware.h"

namespace orvane::nds {

namespace {

// Diagnostics are tallied by message text, so each case keeps one fixed wording.
constexpr const char* kListOutside =
    "a command list that led outside main memory, which was left there";
constexpr const char* kListEndless =
    "a command list that did not end, which was left at its 65,536th command";
constexpr const char* kFinishedBeforeBlock =
    "counting a finished list before the shared block was set";
constexpr const char* kReadOutside = "reading outside main memory, which gave 0";
constexpr const char* kWriteOutside = "writing outside main memory, which was dropped";
constexpr const char* kAlarmPast8 = "setting up an alarm past the eighth";
constexpr const char* kVariableEarly = "setting a variable before the shared block was set";
constexpr const char* kVariableUsedEarly =
    "a sequence variable used before the shared block was set";
constexpr const char* kVariablePast31 = "a sequence variable past 31, which does not exist";

// Indexed by the entry's type number and in the same order as the cases of carry_out: index 0 is
// type 0 and index 33 is type 33.
constexpr std::array<std::string_view, SoundDriver::command_types> kCommandNames = {
    "start a sequence",
    "stop a sequence",
    "prepare a sequence",
    "start a prepared sequence",
    "pause a sequence",
    "skip ahead in a sequence",
    "set a value of a sequence player",
    "set a value of a sequence's tracks",
    "mute a sequence's tracks",
    "choose the channels a sequence player may use",
    "set a sequence player's variable",
    "set a global variable",
    "start channels, capture units and alarms",
    "stop channels, capture units and alarms",
    "set a channel up for sampled sound",
    "set a channel up for a square wave",
    "set a channel up for noise",
    "set a capture unit up",
    "set an alarm up",
    "set channels' timer",
    "set channels' volume",
    "set channels' place between left and right",
    "set the surround effect",
    "set the master volume",
    "set one place for all channels",
    "choose what goes to the outputs",
    "reserve channels",
    "release channels",
    "stop channels that are not reserved",
    "set the shared block",
    "forget sequence data",
    "forget instrument data",
    "forget wave data",
    "read the sound program's state",
};

constexpr u32 kSoundcnt = SoundHardware::soundcnt_address;

// Only the top byte is checked; the lower bits are wrapped by main_memory_size - 1 at each access,
// so 0x02400010 and 0x02000010 both reach byte 0x10.
bool in_main_memory(u32 address) {
    return (address >> 24) == 0x02;
}

// Each channel has 16 bytes of registers, so channel 2's offset 8 is channel_base + 40.
u32 channel_register(unsigned channel, unsigned offset) {
    return SoundHardware::channel_base + 16 * channel + offset;
}

// Surround leaves channels 1 and 3 alone: their outputs can be routed on their own.
bool takes_surround(unsigned channel) {
    return channel != 1 && channel != 3;
}

}  // namespace

// Registering with the timeline is what makes it call next_event and advance; the sequencer shares
// this memory span and hardware.
SoundDriver::SoundDriver(Timeline& timeline, MainMemory main_memory, SoundHardware& hardware)
    : timeline_(timeline),
      memory_(main_memory),
      hardware_(hardware),
      sequencer_(*this, hardware, main_memory) {
    timeline_.add_source(*this);
}

// Types past the table give an empty name for messages.
std::string_view SoundDriver::command_name(u32 type) {
    return type < command_types ? kCommandNames[type] : std::string_view();
}

void SoundDriver::count(std::string_view message) {
    count_not_done(diagnostics_, message);
}

// Little-endian, with each byte wrapped on its own, so a word at 0x023FFFFE takes bytes 0x3FFFFE,
// 0x3FFFFF, 0 and 1.
u32 SoundDriver::read32(u32 address) {
    if (!in_main_memory(address)) {
        count(kReadOutside);
        return 0;
    }
    u32 value = 0;
    for (u32 i = 0; i < 4; ++i)
        value |= u32{memory_[(address + i) & (main_memory_size - 1)]} << (8 * i);
    return value;
}

// Stores the low `size` bytes little-endian with the same wrap, then reports the unwrapped address
// to on_memory_written; dropped writes are not reported.
void SoundDriver::write(u32 address, unsigned size, u32 value) {
    if (!in_main_memory(address)) {
        count(kWriteOutside);
        return;
    }
    for (u32 i = 0; i < size; ++i)
        memory_[(address + i) & (main_memory_size - 1)] = static_cast<u8>(value >> (8 * i));
    if (on_memory_written) on_memory_written(address, size);
}

void SoundDriver::hardware_write(u32 address, unsigned size, u32 value) {
    hardware_.write(address, size, value);
}

// Words from 0x02000000 up are list addresses, queued up to most_pending_lists and otherwise
// dropped and counted. A zero word carries out every queued list at the current time, writes
// status and tells the timeline its schedule may have changed, since lists can start alarms. Other
// nonzero words below 0x02000000 are ignored.
void SoundDriver::receive(u32 data) {
    if (data >= 0x02000000) {
        ++counters_.lists_received;
        if (pending_.size() >= most_pending_lists) {
            ++counters_.lists_dropped;
            return;
        }
        pending_.push_back(data);
    } else if (data == 0) {
        ++counters_.flush_words;
        timeline_.catch_up();
        carry_out_lists(timeline_.now());
        write_shared_status();
        timeline_.schedule_changed();
    }
}

void SoundDriver::reset() {
    // Bit 7 is set before command 25 runs, because that command reads the byte back and keeps only
    // bit 7; the final write puts 127 in the low control byte, as command 23 would.
    hardware_write(kSoundcnt + 1, 1, hardware_.read(kSoundcnt + 1, 1) | 0x80);
    carry_out(Entry{0, 25, {0, 0, 0, 0}});
    hardware_write(kSoundcnt, 1, 127);
}

// Stopped and finished alarms hold Timeline::no_event, so they never win the minimum.
u64 SoundDriver::next_event() const {
    u64 next = next_frame_;
    for (const Alarm& alarm : alarms_) next = std::min(next, alarm.next);
    return next;
}

// Handles every alarm and frame up to `time` in order. A tie goes to the frame: with a frame and
// an alarm both at 1000, the frame runs first, next_frame_ moves past 1000, and on the next pass
// the alarm is strictly earlier and fires.
void SoundDriver::advance(u64 time) {
    ZoneScope zone(kZoneArm7);
    for (;;) {
        // An alarm goes first only when it is strictly earlier than the frame.
        unsigned earliest = alarm_count;
        for (unsigned n = 0; n < alarm_count; ++n) {
            if (alarms_[n].next < next_frame_ && alarms_[n].next <= time &&
                (earliest == alarm_count || alarms_[n].next < alarms_[earliest].next))
                earliest = n;
        }
        if (earliest != alarm_count) {
            fire_alarm(earliest);
            continue;
        }
        if (next_frame_ > time) break;
        // The frame's own time is kept before next_frame_ moves, so lists and hardware are brought
        // to that time and not to the next frame's.
        const u64 at = next_frame_;
        ++counters_.sound_frames;
        next_frame_ += frame_length;
        carry_out_lists(at);
        sequencer_.frame();
        write_shared_status();
    }
}

// Reschedules before sending: a nonzero period steps the alarm forward, and a zero period makes it
// one-shot and inactive. The word is sent only while its id byte matches the alarm's current id. A
// refused send stays pending, up to most_pending_sends, and is retried on later firings of the
// same alarm.
void SoundDriver::fire_alarm(unsigned n) {
    Alarm& alarm = alarms_[n];
    ++counters_.alarm_firings;
    alarm.next = alarm.period_units != 0 ? alarm.next + alarm.period_units : Timeline::no_event;
    if (alarm.next == Timeline::no_event) alarm.active = false;
    if (alarm.id != ((alarm.word >> 8) & 0xFF)) return;
    if (alarm.pending < most_pending_sends) ++alarm.pending;
    while (alarm.pending != 0) {
        if (!send_word || !send_word(alarm.word)) break;
        --alarm.pending;
        ++counters_.alarm_words_sent;
    }
}

// The word carries the alarm number in bits 0-7 and the id in bits 8-15. Delay and period count 64
// timeline units each: delay 10 at now_ 5000 gives a first firing at 5640. now_ is the time of the
// list being carried out.
void SoundDriver::start_alarms(u32 mask) {
    for (unsigned n = 0; n < alarm_count; ++n) {
        if ((mask & (1u << n)) == 0) continue;
        Alarm& alarm = alarms_[n];
        alarm.word = n | u32{alarm.id} << 8;
        alarm.next = now_ + u64{alarm.delay} * 64;
        alarm.period_units = u64{alarm.period} * 64;
        alarm.active = true;
    }
}

// Only active alarms change; the id is incremented and wraps at 256, so the word built when the
// alarm was started no longer matches it.
void SoundDriver::stop_alarms(u32 mask) {
    for (unsigned n = 0; n < alarm_count; ++n) {
        Alarm& alarm = alarms_[n];
        if ((mask & (1u << n)) == 0 || !alarm.active) continue;
        alarm.next = Timeline::no_event;
        alarm.id = static_cast<u8>(alarm.id + 1);
        alarm.active = false;
    }
}

// a[0] is the alarm number, a[1] the delay, a[2] the period and the low byte of a[3] the id. The
// alarm is stopped and its pending sends dropped; the new settings are used only when command 12
// starts it again.
void SoundDriver::set_up_alarm(const Entry& entry) {
    const auto& a = entry.a;
    if (a[0] >= alarm_count) {
        count(kAlarmPast8);
        return;
    }
    stop_alarms(1u << a[0]);
    Alarm& alarm = alarms_[a[0]];
    alarm.delay = a[1];
    alarm.period = a[2];
    alarm.id = static_cast<u8>(a[3] & 0xFF);
    alarm.pending = 0;
}

// Only reserved_[0] protects channels here. Bit 7 of register byte 3, the bit start_units sets, is
// cleared, and then the sequencer frees its records of those channels.
void SoundDriver::stop_unreserved(u32 channels) {
    const u32 stopping = channels & 0xFFFF & ~reserved_[0];
    for (unsigned n = 0; n < 16; ++n) {
        if ((stopping & (1u << n)) == 0) continue;
        const u32 top = channel_register(n, 3);
        hardware_write(top, 1, hardware_.read(top, 1) & 0x7F);
    }
    sequencer_.free_channels(stopping);
}

// Numbers 16-31 ignore the player. For player 2 and number 5 the address is block + 0x20 + 72 + 10
// = block + 0x72; number 20 gives block + 0x240 + 40 = block + 0x268. Players are 36 bytes apart,
// the same stride as the tick counts in write_shared_status.
u32 SoundDriver::variable_address(u32 player, u32 number) const {
    if (number >= 16) return shared_block_ + 0x240 + 2 * number;
    return shared_block_ + 0x20 + 36 * player + 2 * number;
}

// Gives -1 on each error as well as for a stored -1. The two bytes are read little-endian and
// sign-extended, so 0xFFFE gives -2.
s32 SoundDriver::read_variable(u32 player, u32 number) {
    if (number >= 32 || player >= 16) {
        count(kVariablePast31);
        return -1;
    }
    if (shared_block_ == 0) {
        count(kVariableUsedEarly);
        return -1;
    }
    const u32 address = variable_address(player, number);
    if (!in_main_memory(address)) {
        count(kReadOutside);
        return -1;
    }
    return static_cast<s16>(memory_[address & (main_memory_size - 1)] |
                            memory_[(address + 1) & (main_memory_size - 1)] << 8);
}

// `counted` false lets a caller fail without adding a diagnostic. Only the low 16 bits are stored,
// so 70000 is stored as 4464.
void SoundDriver::write_variable(u32 player, u32 number, s32 value, bool counted) {
    if (number >= 32 || player >= 16) {
        if (counted) count(kVariablePast31);
        return;
    }
    if (shared_block_ == 0) {
        if (counted) count(kVariableUsedEarly);
        return;
    }
    write(variable_address(player, number), 2, static_cast<u32>(value) & 0xFFFF);
}

// Hardware is advanced first so that the commands' register writes land at `time`. Each list, even
// one abandoned partway, adds one to the 32-bit count at shared block offset 0.
void SoundDriver::carry_out_lists(u64 time) {
    // The commands take effect at this point of the sound, not at the end of a longer stretch.
    hardware_.advance(time);
    now_ = time;
    while (!pending_.empty()) {
        u32 address = pending_.front();
        pending_.pop_front();
        carry_out_list(address);
        ++counters_.lists_finished;
        if (shared_block_ == 0) {
            count(kFinishedBeforeBlock);
        } else {
            write(shared_block_, 4, read32(shared_block_) + 1);
        }
    }
}

// Each entry is 24 bytes: next address, type, then four arguments. The walk ends at a next address
// of 0; entries of unknown types are skipped but their links are still followed, and longest_list
// entries end a list that loops.
void SoundDriver::carry_out_list(u32 address) {
    for (u32 done = 0; address != 0; ++done) {
        if (!in_main_memory(address)) {
            count(kListOutside);
            return;
        }
        if (done == longest_list) {
            count(kListEndless);
            return;
        }
        Entry entry;
        entry.next = read32(address);
        entry.type = read32(address + 4);
        for (u32 i = 0; i < 4; ++i) entry.a[i] = read32(address + 8 + 4 * i);
        if (entry.type < command_types) {
            ++command_counts_[entry.type];
            carry_out(entry);
        }
        address = entry.next;
    }
}

// The message names the command type, so each type has its own tally.
bool SoundDriver::channel_in_range(u32 channel, u32 type) {
    if (channel < 16) return true;
    count("\"" + std::string(command_name(type)) + "\" for a channel past 15");
    return false;
}

// channels, the low 16 bits of a[0], is read for every type but only used by the commands that
// take a channel mask.
void SoundDriver::carry_out(const Entry& entry) {
    const auto& a = entry.a;
    const u32 channels = a[0] & 0xFFFF;
    auto each_channel = [&](auto action) {
        for (unsigned n = 0; n < 16; ++n)
            if (channels & (1u << n)) action(n);
    };
    const std::string_view name = command_name(entry.type);
    Sequencer& seq = sequencer_;
    switch (entry.type) {
        case 0:
        case 2:
            seq.prepare(a[0], a[1], a[2], a[3], name);
            if (entry.type == 0) seq.start_prepared(a[0]);
            break;
        case 1:
            seq.stop(a[0]);
            break;
        case 3:
            seq.start_prepared(a[0]);
            break;
        case 4:
            seq.pause(a[0], a[1] != 0, name);
            break;
        case 5:
            seq.skip(a[0], a[1], name);
            break;
        case 6:
            seq.set_player_bytes(a[0], a[1], a[2], a[3], name);
            break;
        case 7:
            // For this command a[0] packs the player into its low 24 bits and the byte size into
            // its top byte.
            seq.set_track_bytes(a[0] & 0xFFFFFF, a[1], a[2], a[3], a[0] >> 24, name);
            break;
        case 8:
            seq.mute(a[0], a[1], a[2], name);
            break;
        case 9:
            seq.set_channel_masks(a[0], a[1], a[2], name);
            break;
        case 10:
            // Only variables 0-15 of a player can be set here; command 11 maps its variables 0-15
            // onto numbers 16-31.
            if (a[0] >= 16 || a[1] >= 16) {
                count("\"" + std::string(name) + "\" for a player or variable past 15");
            } else if (shared_block_ == 0) {
                count(kVariableEarly);
            } else {
                write_variable(a[0], a[1], static_cast<s32>(a[2]), true);
            }
            break;
        case 11:
            if (a[0] >= 16) {
                count("\"" + std::string(name) + "\" for a variable past 15");
            } else if (shared_block_ == 0) {
                count(kVariableEarly);
            } else {
                write_variable(0, 16 + a[0], static_cast<s32>(a[1]), true);
            }
            break;
        case 12:
            // Status is written at once so the shared block shows the newly started channels and
            // captures without waiting for the list to finish.
            start_units(channels, a[1]);
            start_alarms(a[2] & 0xFF);
            write_shared_status();
            break;
        case 13:
            stop_alarms(a[2] & 0xFF);
            // Bit 0 of a[3] asks for the hold bit on the stopped channels.
            stop_units(channels, a[1], (a[3] & 1) != 0);
            write_shared_status();
            break;
        case 18:
            set_up_alarm(entry);
            break;
        case 14:
            set_up_sampled(entry);
            break;
        case 15:
        case 16:
            set_up_psg(entry, entry.type == 15);
            break;
        case 17:
            set_up_capture(entry);
            break;
        case 19:
            each_channel([&](unsigned n) {
                // The timer is written as 0x10000 minus the value: 0x200 becomes 0xFE00.
                hardware_write(channel_register(n, 8), 2, 0x10000 - (a[1] & 0xFFFF));
            });
            break;
        case 20:
            each_channel([&](unsigned n) { set_volume(n, a[1], a[2]); });
            break;
        case 21:
            each_channel([&](unsigned n) { set_pan(n, a[1]); });
            break;
        case 22:
            // Only channels other than 1 and 3 get their volume byte rewritten from the stored
            // volumes.
            surround_ = static_cast<s32>(a[0]);
            for (unsigned n = 0; n < 16; ++n)
                if (takes_surround(n)) write_volume_byte(n);
            break;
        case 23:
            hardware_write(kSoundcnt, 1, a[0] & 0xFF);
            break;
        case 24:
            master_pan_ = static_cast<s32>(a[0]);
            for (unsigned n = 0; n < 16; ++n) {
                // A negative master pan means each channel's own stored pan.
                u32 pan = master_pan_ >= 0 ? static_cast<u32>(master_pan_) : channel_pan_[n];
                hardware_write(channel_register(n, 2), 1, pan & 0x7F);
            }
            break;
        case 25: {
            // Bit 7 is kept and the four arguments are ORed in at shifts 0, 2, 4 and 5.
            u32 high = (hardware_.read(kSoundcnt + 1, 1) & 0x80) | a[0] | a[1] << 2 | a[2] << 4 |
                       a[3] << 5;
            hardware_write(kSoundcnt + 1, 1, high);
            break;
        }
        case 26:
            // Requested channels not already in reserved_[0] are stopped before being added to the
            // set picked by bit 0 of a[1].
            stop_unreserved(a[0]);
            reserved_[a[1] & 1] |= a[0] & 0xFFFF;
            break;
        case 27:
            reserved_[a[1] & 1] &= ~(a[0] & 0xFFFF);
            break;
        case 28:
            stop_unreserved(a[0]);
            break;
        case 29:
            // Zero turns off variables, finished-list counts and status writes again.
            shared_block_ = a[0];
            break;
        case 30:
            seq.forget_sequences(a[0], a[1]);
            break;
        case 31:
            seq.forget_banks(a[0], a[1]);
            break;
        case 32:
            seq.forget_waves(a[0], a[1]);
            break;
        case 33:
            count("\"read the sound program's state\", which is not implemented");
            break;
        default:
            break;
    }
}

// Bit 7 of each channel's top control byte is set. Captures value 3 sets bit 7 of both capture
// control bytes in one 16-bit write; 1 picks the first byte and 2 the second.
void SoundDriver::start_units(u32 channels, u32 captures) {
    for (unsigned n = 0; n < 16; ++n) {
        if ((channels & (1u << n)) == 0) continue;
        u32 top = channel_register(n, 3);
        hardware_write(top, 1, hardware_.read(top, 1) | 0x80);
    }
    captures &= 3;
    if (captures == 3) {
        u32 both = hardware_.read(SoundHardware::capture_control_address, 2) | 0x8080;
        hardware_write(SoundHardware::capture_control_address, 2, both);
    } else if (captures != 0) {
        u32 unit = SoundHardware::capture_control_address + (captures == 2 ? 1 : 0);
        hardware_write(unit, 1, hardware_.read(unit, 1) | 0x80);
    }
}

// The whole 32-bit control word is rewritten with start and hold cleared, then hold is set if
// asked. A stopped capture unit's control byte becomes 0.
void SoundDriver::stop_units(u32 channels, u32 captures, bool hold) {
    for (unsigned n = 0; n < 16; ++n) {
        if ((channels & (1u << n)) == 0) continue;
        u32 control = hardware_.read(channel_register(n, 0), 4);
        control &= ~(SoundHardware::control_start | SoundHardware::control_hold);
        if (hold) control |= SoundHardware::control_hold;
        hardware_write(channel_register(n, 0), 4, control);
    }
    for (unsigned unit = 0; unit < 2; ++unit)
        if (captures & (1u << unit))
            hardware_write(SoundHardware::capture_control_address + unit, 1, 0);
}

// a[0] holds the channel in its low half and the timer value in its high half. a[2] holds the
// volume in bits 24-30, the divider in bits 22-23 and a 22-bit value for offset 12. a[3] holds the
// offset 10 value in its low half, the pan in bits 16-22, and bits 24-25 and 26-27 that move to
// control bits 29-30 and 27-28. The volume is written as given, not through surround. The control
// word goes in before the other registers.
void SoundDriver::set_up_sampled(const Entry& entry) {
    const auto& a = entry.a;
    const u32 n = a[0] & 0xFFFF;
    if (!channel_in_range(n, entry.type)) return;
    const u32 period = a[0] >> 16;
    const u32 volume = (a[2] >> 24) & 0x7F;
    const u32 pan = (a[3] >> 16) & 0x7F;
    channel_volume_[n] = static_cast<u8>(volume);
    channel_pan_[n] = static_cast<u8>(pan);
    const u32 control = volume | ((a[2] >> 22) & 3) << 8 | pan << 16 | ((a[3] >> 24) & 3) << 29 |
                        ((a[3] >> 26) & 3) << 27;
    hardware_write(channel_register(n, 0), 4, control);
    hardware_write(channel_register(n, 8), 2, 0x10000 - period);
    hardware_write(channel_register(n, 10), 2, a[3] & 0xFFFF);
    hardware_write(channel_register(n, 12), 4, a[2] & 0x3FFFFF);
    hardware_write(channel_register(n, 4), 4, a[1] & 0x07FFFFFF);
}

// Unlike set_up_sampled, all of a[0] is the channel. a[1] holds the volume in bits 0-6 and the
// divider in bits 8-9; a[2] holds the pan in bits 0-6 and the timer value in bits 8-23. Control
// bits 29-30 are always 3, and only a square wave adds a[3] at bit 24.
void SoundDriver::set_up_psg(const Entry& entry, bool square) {
    const auto& a = entry.a;
    const u32 n = a[0];
    if (!channel_in_range(n, entry.type)) return;
    const u32 volume = a[1] & 0x7F;
    const u32 pan = a[2] & 0x7F;
    channel_volume_[n] = static_cast<u8>(volume);
    channel_pan_[n] = static_cast<u8>(pan);
    u32 control = 3u << 29 | pan << 16 | ((a[1] >> 8) & 3) << 8 | volume;
    if (square) control |= a[3] << 24;
    hardware_write(channel_register(n, 0), 4, control);
    hardware_write(channel_register(n, 8), 2, 0x10000 - ((a[2] >> 8) & 0xFFFF));
}

// The top bit of a[2] picks the unit, whose destination registers are 8 bytes apart. Bits 27, 28
// and 30 move to control bits 0, 1 and 3, and bit 29 is inverted into bit 2.
void SoundDriver::set_up_capture(const Entry& entry) {
    const auto& a = entry.a;
    const unsigned unit = (a[2] >> 31) & 1;
    const u32 control = ((a[2] >> 27) & 1) | ((a[2] >> 28) & 1) << 1 |
                        (((a[2] >> 29) & 1) ^ 1) << 2 | ((a[2] >> 30) & 1) << 3;
    hardware_write(SoundHardware::capture_control_address + unit, 1, control);
    hardware_write(SoundHardware::capture_destination_address + 8 * unit, 4, a[0]);
    hardware_write(SoundHardware::capture_destination_address + 8 * unit + 4, 2, a[1] & 0xFFFF);
}

// Uses the pan now in the register, so a master pan shapes surround as well.
u8 SoundDriver::surround_volume(unsigned channel, u32 volume) const {
    return surround(channel, volume, hardware_.read(channel_register(channel, 2), 1) & 0x7F);
}

// Pans 24-104 keep the volume; outside them the volume is scaled by (0x1FFFC0 + distance * depth)
// / 2^21. Volume 127 at pan 0 with depth 0x8000 gives 127 * (2097088 - 786432) >> 21 = 79. A large
// depth can push the factor below zero, which the clamp turns into 0.
u8 SoundDriver::surround(unsigned channel, u32 volume, u32 pan_byte) const {
    if (surround_ <= 0 || !takes_surround(channel)) return static_cast<u8>(volume);
    const s64 pan = pan_byte & 0x7F;
    const s64 depth = surround_;
    s64 v = volume;
    if (pan < 24) v = (v * ((pan - 24) * depth + 0x1FFFC0)) >> 21;
    if (pan > 104) v = (v * ((104 - pan) * depth + 0x1FFFC0)) >> 21;
    return static_cast<u8>(std::clamp<s64>(v, 0, 127));
}

void SoundDriver::write_volume_byte(unsigned channel) {
    hardware_write(channel_register(channel, 0), 1,
                   surround_volume(channel, channel_volume_[channel]));
}

void SoundDriver::set_volume(unsigned channel, u32 volume, u32 divider_byte) {
    channel_volume_[channel] = static_cast<u8>(volume & 0x7F);
    // The divider byte goes above the volume, so one 16-bit write sets both.
    u32 low = (divider_byte & 0xFF) << 8 | surround_volume(channel, channel_volume_[channel]);
    hardware_write(channel_register(channel, 0), 2, low);
}

void SoundDriver::set_pan(unsigned channel, u32 pan) {
    // The channel's own pan is stored even while a master pan overrides it, so command 24 with a
    // negative value can put it back; the volume is rewritten because surround depends on pan.
    channel_pan_[channel] = static_cast<u8>(pan & 0x7F);
    u32 placed = master_pan_ >= 0 ? static_cast<u32>(master_pan_) : channel_pan_[channel];
    hardware_write(channel_register(channel, 2), 1, placed & 0x7F);
    write_volume_byte(channel);
}

// Block layout used here: +4 prepared players, +8 running channels, +10 running capture units, and
// the tick counts from +0x40 in 36-byte steps per player; +0 holds the finished-list count.
void SoundDriver::write_shared_status() {
    if (shared_block_ == 0) return;
    u32 running = 0;
    for (unsigned n = 0; n < 16; ++n)
        if (hardware_.channel_running(n)) running |= 1u << n;
    u32 captures =
        (hardware_.capture_running(0) ? 1u : 0u) | (hardware_.capture_running(1) ? 2u : 0u);
    write(shared_block_ + 8, 2, running);
    write(shared_block_ + 10, 2, captures);
    write(shared_block_ + 4, 4, sequencer_.prepared_mask());
    for (u32 player = 0; player < 16; ++player)
        write(shared_block_ + 0x40 + 36 * player, 4, sequencer_.player(player).tick_count);
}

// Commands that ran at least once come first, marked true, then the driver's and the sequencer's
// diagnostics, marked false.
std::vector<SoundDriver::ReportLine> SoundDriver::end_of_run_lines() const {
    std::vector<ReportLine> lines;
    for (u32 type = 0; type < command_types; ++type) {
        if (command_counts_[type] == 0) continue;
        lines.push_back({true, format("\"%s\": %llu times", kCommandNames[type].data(),
                                      static_cast<unsigned long long>(command_counts_[type]))});
    }
    for (const auto& [message, times] : diagnostics_) {
        lines.push_back({false, format("asked of the sound program and not done: %s (%llu times)",
                                       message.c_str(), static_cast<unsigned long long>(times))});
    }
    for (const auto& [message, times] : sequencer_.diagnostics()) {
        lines.push_back({false, format("the sequence player: %s (%llu times)", message.c_str(),
                                       static_cast<unsigned long long>(times))});
    }
    return lines;
}

}  // namespace orvane::nds
