#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "nds/firmware.h"
#include "nds/ipc.h"

namespace orvane::nds {

class SaveMemory;

// What the second processor was asked, for the end-of-run report and debugging.
struct ServiceRecords {
    static constexpr std::size_t first_words_kept = 64;

    std::array<u64, 32> words_by_service{};      // every word received
    std::array<u64, 32> silently_accepted{};     // words of served services that got no answer
    std::map<std::string, u64> not_carried_out;  // requests the model does not do, by message
    std::vector<u32> first_words;                // the first 64 words received, in order
    u64 words_sent = 0;                          // words queued for the ARM9
    u64 sync_requests = 0;                       // times the ARM9 asked for a sync interrupt
};

// The ARM7 at the level of its services. Its program is not run: every word the game sends
// is answered the way that program answers it, by writing into main memory where the game
// expects results and by sending words back through the IPC.
class SecondProcessor final : public IpcPeer {
public:
    static constexpr std::size_t main_memory_size = 0x400000;
    using MainMemory = std::span<u8, main_memory_size>;

    static constexpr u32 touch_screen_service = 6;
    static constexpr u32 sound_service = 7;
    static constexpr u32 save_memory_service = 11;
    static constexpr u32 power_service = 12;
    static constexpr u32 second_slot_service = 13;
    // The services the second processor's program serves: 4-14, 16 and 17.
    static constexpr u32 served_services = 0x00037FF0;
    // Main-memory places the second processor's program leaves its results at.
    static constexpr u32 served_services_address = 0x027FFF8C;
    static constexpr u32 second_slot_address = 0x027FFC35;
    static constexpr u32 user_settings_address = 0x027FFC80;
    static constexpr u32 mac_address_address = 0x027FFCF4;
    static constexpr u32 channels_address = 0x027FFCFA;
    static constexpr u32 extended_keys_address = 0x027FFFA8;
    static constexpr u32 touch_low_address = 0x027FFFAA;
    static constexpr u32 touch_high_address = 0x027FFFAC;

    // Main memory is read and written directly, at the low 22 bits of an address.
    SecondProcessor(MainMemory main_memory, u32 chip_identity, SaveMemory& save_memory);
    SecondProcessor(const SecondProcessor&) = delete;
    SecondProcessor& operator=(const SecondProcessor&) = delete;

    // Called after every write the second processor makes to main memory (guest address, size)
    // so that code there can be found stale.
    std::function<void(u32 address, u64 size)> on_memory_written;

    // Remembers the IPC and starts the boot handshake by showing 7 on the sync input.
    void connect_ipc(Ipc& ipc);

    // Service 7 goes to the sound program's word handler (with the word's data) once one is
    // connected; until then it follows the default rule.
    void connect_sound_words(std::function<void(u32 data)> handler) {
        sound_words_ = std::move(handler);
    }
    // Queues a service-7 word with the value as its data when the game's receive queue has
    // room; false when it has none or there is no IPC.
    bool send_sound_word(u32 value);

    // The stylus, in screen pixels; coordinates beyond the screen are held at its edge.
    void set_touch(bool down, u32 x, u32 y);
    // The keypad's byte of the keys only the second processor sees (X, Y, lid).
    void write_extended_keys(u8 keys);
    // Checks the settings and writes the firmware's user settings block, the MAC address and
    // the channels to use, as the second processor's program leaves them at boot.
    Result<> write_user_settings(const UserSettings& settings);

    void receive_sync(u32 value) override;
    void receive_sync_request() override;
    void receive_word(u32 word) override;

    bool reset_requested() const { return reset_requested_; }
    bool handshake_done() const { return handshake_done_; }
    const ServiceRecords& records() const { return records_; }

private:
    u8 read8(u32 address) const { return memory_[address & (main_memory_size - 1)]; }
    u32 read32(u32 address) const;
    // A write of 1, 2 or 4 bytes, announced through on_memory_written.
    void write(u32 address, unsigned size, u32 value);
    void announce(u32 address, u64 size);

    // Queues a word for the game when an IPC is connected, counting it as sent.
    void send(u32 word);
    void count_not_carried_out(const std::string& message) { ++records_.not_carried_out[message]; }

    void apply_default_rule(MessageWord word);
    void serve_touch_screen(MessageWord word);
    void serve_second_slot(MessageWord word);
    void serve_save_memory(MessageWord word);
    void carry_out_save_request(u32 request);
    Result<u32> save_memory_request(u32 request, u32 block);

    MainMemory memory_;
    u32 chip_identity_;
    SaveMemory& save_memory_;
    Ipc* ipc_ = nullptr;
    std::function<void(u32 data)> sound_words_;

    bool handshake_done_ = false;
    bool reset_requested_ = false;
    bool second_slot_answered_ = false;

    std::array<u16, 16> touch_request_{};
    bool stylus_down_ = false;
    u32 touch_x_ = 0;
    u32 touch_y_ = 0;

    // Service 11: the block address starts at a marker meaning that the service has not started;
    // 0 means that the next word carries the block's address.
    static constexpr u32 save_service_not_started = 0x80000000;
    u32 save_block_ = save_service_not_started;
    u32 save_request_ = 0;
    bool status_register_written_ = false;

    ServiceRecords records_;
};

}  // namespace orvane::nds
