/*
 * Answers each IPC word from the game by service. Touch-screen, save-memory and second-slot
 * requests are carried out against the shared main memory and the SaveMemory given at
 * construction. Sound words go to a connected handler, and the remaining services follow a default
 * rule of silent acceptance or an echoed refusal. connect_ipc has to come first: without it, send,
 * send_sound_word and the sync handshake do nothing. Every main-memory write goes through write,
 * which announces it, and every word received or sent is tallied in the records.
 */
#include "nds/second_processor.h"

#include <algorithm>

#include "base/profile.h"
#include "nds/save_memory.h"

namespace orvane::nds {

namespace {

// The sync value the second processor's program shows when it is ready for the handshake.
constexpr u32 sync_start = 7;

}  // namespace

SecondProcessor::SecondProcessor(MainMemory main_memory, u32 chip_identity, SaveMemory& save_memory)
    : memory_(main_memory), chip_identity_(chip_identity), save_memory_(save_memory) {}

// Built from four byte reads, each masked on its own, so a word at the last bytes of main memory
// takes its upper bytes from the start. The top byte is cast to u32 first because shifting the
// promoted int by 24 could reach its sign bit.
u32 SecondProcessor::read32(u32 address) const {
    return read8(address) | read8(address + 1) << 8 | read8(address + 2) << 16 |
           static_cast<u32>(read8(address + 3)) << 24;
}

// Stores little-endian, one byte at a time with the same wrap as read8, then announces the whole
// write once at the unmasked address.
void SecondProcessor::write(u32 address, unsigned size, u32 value) {
    for (unsigned i = 0; i < size; ++i)
        memory_[(address + i) & (main_memory_size - 1)] = static_cast<u8>(value >> 8 * i);
    announce(address, size);
}

// on_memory_written may be left empty, in which case writes go unreported.
void SecondProcessor::announce(u32 address, u64 size) {
    if (on_memory_written) on_memory_written(address, size);
}

// The 7 shown here is what receive_sync starts counting down from.
void SecondProcessor::connect_ipc(Ipc& ipc) {
    ipc_ = &ipc;
    ipc.set_sync_input(sync_start);
}

void SecondProcessor::send(u32 word) {
    if (!ipc_) return;
    ipc_->push_word(word);
    ++records_.words_sent;
}

// Unlike send, uses the push that can fail, so a full queue answers false and nothing is counted.
bool SecondProcessor::send_sound_word(u32 value) {
    if (!ipc_ || !ipc_->try_push_word(MessageWord{sound_service, false, value}.word()))
        return false;
    ++records_.words_sent;
    return true;
}

// Held to 255 and 191, the last pixel on each axis.
void SecondProcessor::set_touch(bool down, u32 x, u32 y) {
    stylus_down_ = down;
    touch_x_ = std::min<u32>(x, 255);
    touch_y_ = std::min<u32>(y, 191);
}

// Keypad bits 0, 1 and 3 (mask 0x0B) move up to bits 10, 11 and 13, and bit 7 moves to bit 15.
// Keys 0x8B give 0x2C00 | 0x8000 = 0xAC00.
void SecondProcessor::write_extended_keys(u8 keys) {
    // X in bit 10, Y in bit 11, bit 13 always set, the lid in bit 15; the pen bit stays out.
    write(extended_keys_address, 2, static_cast<u16>((keys & 0x0B) << 10 | (keys & 0x80) << 8));
}

// A settings block that fails to build returns its error before anything is written. Otherwise the
// block, the MAC bytes and the channel halfword are written byte by byte, and each byte is
// announced separately.
Result<> SecondProcessor::write_user_settings(const UserSettings& settings) {
    auto block = build_user_settings_block(settings);
    if (!block) return std::move(block).take_error();
    for (std::size_t i = 0; i < block->size(); ++i)
        write(user_settings_address + static_cast<u32>(i), 1, (*block)[i]);
    for (std::size_t i = 0; i < settings.mac_address.size(); ++i)
        write(mac_address_address + static_cast<u32>(i), 1, settings.mac_address[i]);
    write(channels_address, 2, channels_to_use(settings.channel_mask));
    return {};
}

// Each non-zero value is answered with one less, in 4 bits: 3 gets 2, and 1 gets 0. A value of 0
// writes the served-services mask and ends the handshake, after which sync values are ignored.
void SecondProcessor::receive_sync(u32 value) {
    // The game counts down on the sync registers at start; 0 ends the handshake.
    if (handshake_done_ || !ipc_) return;
    if (value != 0) {
        ipc_->set_sync_input((value - 1) & 0xF);
        return;
    }
    write(served_services_address, 4, served_services);
    handshake_done_ = true;
}

void SecondProcessor::receive_sync_request() {
    ++records_.sync_requests;
}

// Every word is counted by service, and the first 64 are kept before dispatch, so even dropped
// words show in the records.
void SecondProcessor::receive_word(u32 value) {
    ZoneScope zone(kZoneArm7);
    const MessageWord word = MessageWord::from(value);
    ++records_.words_by_service[word.service];
    if (records_.first_words.size() < ServiceRecords::first_words_kept)
        records_.first_words.push_back(value);

    switch (word.service) {
        case 0:
            break;
        // Touch-screen words are served only without the flag, and save-memory words only with it;
        // the other kind is dropped.
        case touch_screen_service:
            if (!word.flag) serve_touch_screen(word);
            break;
        case sound_service:
            if (sound_words_)
                sound_words_(word.data);
            else
                apply_default_rule(word);
            break;
        case save_memory_service:
            if (word.flag) serve_save_memory(word);
            break;
        case power_service:
            // Power words whose bits 8-14 equal 0x10 request a reset. Any other power word follows
            // the default rule.
            if ((word.data & 0x7F00) == 0x1000)
                reset_requested_ = true;
            else
                apply_default_rule(word);
            break;
        case second_slot_service:
            serve_second_slot(word);
            break;
        default:
            apply_default_rule(word);
            break;
    }
}

// Words for services 4-14, 16 and 17 are counted as accepted and get no answer. An unflagged word
// for any other service is sent back flagged with the same data, and a flagged one is dropped.
void SecondProcessor::apply_default_rule(MessageWord word) {
    if (served_services >> word.service & 1) {
        ++records_.silently_accepted[word.service];
        return;
    }
    // Unknown services are echoed back with the flag set, the way the program refuses them.
    if (!word.flag) send(MessageWord{word.service, true, word.data}.word());
}

// Gathers a request's halfwords into touch_request_ and acts only on the word carrying the end
// bit. The command is the high byte of halfword 0 and its argument the low byte.
void SecondProcessor::serve_touch_screen(MessageWord word) {
    // Each word carries one halfword of a request: bit 25 starts it, bit 24 ends it, bits 16-19
    // say which of the 16 halfwords it is.
    if (word.data >> 25 & 1) touch_request_.fill(0);
    // The start bit clears all 16 halfwords before this word's own is stored, so no halfword of an
    // earlier request is left in the new one.
    touch_request_[word.data >> 16 & 0xF] = static_cast<u16>(word.data);
    if (!(word.data >> 24 & 1)) return;

    const u32 command = touch_request_[0] >> 8;
    const u32 argument = touch_request_[0] & 0xFF;
    u32 result = 1;
    switch (command) {
        case 0: {
            // Command 0 reports the stylus. Each coordinate is multiplied by 16 with its low 3
            // bits cleared, x goes in bits 0-11, y in bits 12-23, and bit 24 is set: x 100 and y
            // 50 give 0x640 | 0x320000 | 0x1000000 = 0x01320640. With the stylus up, the fixed
            // 0x06000000 is written instead.
            const u32 raw = stylus_down_ ? ((touch_x_ * 16) & 0xFF8) |
                                               ((touch_y_ * 16) & 0xFF8) << 12 | 1u << 24
                                         : 0x06000000u;
            write(touch_low_address, 2, static_cast<u16>(raw));
            write(touch_high_address, 2, static_cast<u16>(raw >> 16));
            result = 0;
            break;
        }
        case 1:
            // Command 1 with argument 1-4 and a second halfword below 263 is counted and gets no
            // answer. Any other command 1 is answered 2.
            if (argument >= 1 && argument <= 4 && touch_request_[1] < 263) {
                count_not_carried_out(
                    "service 6: sampling at regular intervals, which is not implemented");
                return;
            }
            result = 2;
            break;
        case 2:
            result = 3;
            break;
        case 3:
            // Command 3 answers 0 for a non-zero argument and 2 otherwise. Commands not listed
            // keep the result 1.
            result = argument != 0 ? 0 : 2;
            break;
    }

    // One halfword in slot 0, answered on the service that bits 5-6 of the command choose.
    static constexpr u32 answer_services[4] = {6, 4, 9, 8};
    // The command's low 7 bits go into bits 8-14 beside the result. Command 0 with result 0 gives
    // 0x03008000, sent on service 6 because bits 5-6 of 0 pick the first entry.
    const u32 answer = 0x03000000 | 0x8000 | (command & 0x7F) << 8 | result;
    send(MessageWord{answer_services[command >> 5 & 3], false, answer}.word());
}

// The first word must be request 1. It is answered by clearing bit 0 of the byte at
// second_slot_address and sending data 1 on service 13. Every later word is only counted, with
// request 2 counted under its own message.
void SecondProcessor::serve_second_slot(MessageWord word) {
    const u32 request = word.data & 0x3F;
    if (!second_slot_answered_) {
        if (request != 1) {
            count_not_carried_out(
                "service 13: a first word other than \"look at the second slot\", on which the "
                "second processor's program stops");
            return;
        }
        // The byte is read back first so that its other bits keep their values.
        write(second_slot_address, 1, read8(second_slot_address) & 0xFE);
        send(MessageWord{second_slot_service, false, 1}.word());
        second_slot_answered_ = true;
        return;
    }
    if (request == 2)
        count_not_carried_out(
            "service 13: \"the cartridge in the second slot was pulled out\", on which the second "
            "processor's program shuts down");
    else
        count_not_carried_out("service 13: a word on which the second processor's program stops");
}

}  // namespace orvane::nds
