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
#include "nds/timeline.h"

namespace orvane::nds {

class SoundHardware;

// The second processor's sound program: it carries out the command lists the game hands over
// through IPC service 7, once a sound frame or at once on a flush word, and keeps the block
// of status it shares with the game up to date.
class SoundDriver final : public Timeline::Source {
public:
    static constexpr std::size_t main_memory_size = 0x400000;
    using MainMemory = std::span<u8, main_memory_size>;

    static constexpr u64 frame_length = 0x2AA00;
    static constexpr u64 first_frame = 0x400000;
    static constexpr std::size_t most_pending_lists = 8;
    static constexpr u32 longest_list = 65536;
    static constexpr std::size_t command_types = 34;

    struct Counters {
        u64 lists_received = 0;
        u64 lists_dropped = 0;
        u64 lists_finished = 0;
        u64 flush_words = 0;
        u64 sound_frames = 0;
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

    u64 next_event() const override { return next_frame_; }
    void advance(u64 time) override;

    u32 shared_block() const { return shared_block_; }
    std::size_t pending_lists() const { return pending_.size(); }
    const Counters& counters() const { return counters_; }
    const std::array<u64, command_types>& command_counts() const { return command_counts_; }
    const NotDoneList& diagnostics() const { return diagnostics_; }
    std::vector<ReportLine> end_of_run_lines() const;

    static std::string_view command_name(u32 type);

private:
    struct Entry {
        u32 next = 0;
        u32 type = 0;
        std::array<u32, 4> a{};
    };

    void carry_out_lists(u64 time);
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
    Counters counters_;
    std::array<u64, command_types> command_counts_{};
    NotDoneList diagnostics_;
};

}  // namespace orvane::nds
