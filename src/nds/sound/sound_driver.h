#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "nds/sound/not_done_list.h"
#include "nds/sound/sequencer.h"
#include "nds/timeline.h"

namespace orvane::nds {

class SoundHardware;

// The second processor's sound program: it carries out the command lists the game hands over
// through IPC service 7, once a sound frame or at once on a flush word, runs eight alarms that
// send words back to the game, plays sequences through its sequencer, and keeps the block of
// status it shares with the game up to date.
class SoundDriver final : public Timeline::Source {
public:
    static constexpr std::size_t main_memory_size = 0x400000;
    using MainMemory = std::span<u8, main_memory_size>;

    static constexpr u64 frame_length = 0x2AA00;
    static constexpr u64 first_frame = 0x400000;
    static constexpr std::size_t most_pending_lists = 8;
    static constexpr u32 longest_list = 65536;
    static constexpr std::size_t command_types = 34;
    static constexpr unsigned alarm_count = 8;
    static constexpr u8 most_pending_sends = 255;

    struct Counters {
        u64 lists_received = 0;
        u64 lists_dropped = 0;
        u64 lists_finished = 0;
        u64 flush_words = 0;
        u64 sound_frames = 0;
        u64 alarm_firings = 0;
        u64 alarm_words_sent = 0;
    };

    struct Alarm {
        bool active = false;
        u8 id = 0;
        u8 pending = 0;
        u32 delay = 0;
        u32 period = 0;
        u64 next = Timeline::no_event;
        u64 period_units = 0;
        u32 word = 0;
    };

    // A line for the end-of-run report: debug lines are the command counts.
    struct ReportLine {
        bool debug = false;
        std::string text;
    };

    // Adds itself to the timeline's sources.
    SoundDriver(Timeline& timeline, MainMemory main_memory, SoundHardware& hardware);
    SoundDriver(const SoundDriver&) = delete;
    SoundDriver& operator=(const SoundDriver&) = delete;

    // Queues a service-7 word with this data for the game; false when there is no room.
    std::function<bool(u32 value)> send_word;
    // Told of every write the sound program makes to main memory (guest address, size).
    std::function<void(u32 address, u64 size)> on_memory_written;

    // The data of one service-7 word from the game.
    void receive(u32 data);
    // Power-on: master enable, both outputs from the mixer, master volume 127.
    void reset();

    u64 next_event() const override;
    void advance(u64 time) override;

    u32 shared_block() const { return shared_block_; }
    std::size_t pending_lists() const { return pending_.size(); }
    const Counters& counters() const { return counters_; }
    const std::array<u64, command_types>& command_counts() const { return command_counts_; }
    const NotDoneList& diagnostics() const { return diagnostics_; }
    const Alarm& alarm(unsigned n) const { return alarms_[n & 7]; }
    Sequencer& sequencer() { return sequencer_; }
    const Sequencer& sequencer() const { return sequencer_; }
    std::vector<ReportLine> end_of_run_lines() const;

    // For the sequencer: variable 0-15 of a player or global variable 16-31 in the shared
    // block; -1 when it does not exist. A write without the block is counted when `counted`.
    s32 read_variable(u32 player, u32 number);
    void write_variable(u32 player, u32 number, s32 value, bool counted);
    u32 reserved(unsigned which) const { return reserved_[which & 1]; }
    s32 master_pan() const { return master_pan_; }
    // A channel's volume byte as the surround effect moves it at this pan.
    u8 surround(unsigned channel, u32 volume, u32 pan) const;

    static std::string_view command_name(u32 type);

private:
    struct Entry {
        u32 next = 0;
        u32 type = 0;
        std::array<u32, 4> a{};
    };

    void carry_out_lists(u64 time);
    void fire_alarm(unsigned n);
    void start_alarms(u32 mask);
    void stop_alarms(u32 mask);
    void set_up_alarm(const Entry& entry);
    void stop_unreserved(u32 channels);
    u32 variable_address(u32 player, u32 number) const;
    void carry_out_list(u32 address);
    void carry_out(const Entry& entry);
    void write_shared_status();
    void count(std::string_view message);

    void start_units(u32 channels, u32 captures);
    void stop_units(u32 channels, u32 captures, bool hold);
    void set_up_sampled(const Entry& entry);
    void set_up_psg(const Entry& entry, bool square);
    void set_up_capture(const Entry& entry);
    void set_volume(unsigned channel, u32 volume, u32 divider_byte);
    void set_pan(unsigned channel, u32 pan);
    // The channel's volume byte from its remembered volume and its pan as surround moves it.
    u8 surround_volume(unsigned channel, u32 volume) const;
    void write_volume_byte(unsigned channel);
    bool channel_in_range(u32 channel, u32 type);

    u32 read32(u32 address);
    void write(u32 address, unsigned size, u32 value);
    void hardware_write(u32 address, unsigned size, u32 value);

    Timeline& timeline_;
    MainMemory memory_;
    SoundHardware& hardware_;
    std::deque<u32> pending_;
    u64 next_frame_ = first_frame;
    u32 shared_block_ = 0;
    s32 master_pan_ = -1;
    s32 surround_ = 0;
    std::array<u8, 16> channel_volume_{};
    std::array<u8, 16> channel_pan_{};
    std::array<u32, 2> reserved_{};
    std::array<Alarm, alarm_count> alarms_{};
    u64 now_ = 0;
    Counters counters_;
    std::array<u64, command_types> command_counts_{};
    NotDoneList diagnostics_;
    Sequencer sequencer_;
};

}  // namespace orvane::nds
