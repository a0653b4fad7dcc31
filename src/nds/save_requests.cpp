// Service 11: the requests the game makes of the save memory chip, each described in a block
// of main memory that the game shares with the second processor.
#include <string>
#include <vector>

#include "nds/save_memory.h"
#include "nds/second_processor.h"

namespace orvane::nds {

namespace {

// Fields of the shared block.
constexpr u32 result_field = 0;
// Byte offsets into the shared block, each read as address block + offset. The result word at
// offset 0 is written only after the request has been carried out.
constexpr u32 kind_field = 4;
constexpr u32 chip_identity_field = 8;
constexpr u32 source_field = 12;
constexpr u32 destination_field = 16;
constexpr u32 length_field = 20;
constexpr u32 chip_size_field = 24;
constexpr u32 sector_size_field = 28;
constexpr u32 page_size_field = 36;
constexpr u32 chip_class_field = 40;
constexpr u32 status_value_field = 84;
constexpr u32 accepted_requests_field = 88;

// What this game's block says about its chip.
constexpr u32 this_games_kind = 0x1202;
// A block that names any other kind, chip size or class makes save_memory_request give up before
// it looks at any request, so only this chip's requests reach SaveMemory.
constexpr u32 this_games_chip_size = 0x40000;
constexpr u32 this_games_chip_class = 3;

// Values written to the block's result field. refused is also the answer for a request that the
// block's accepted-requests mask does not allow.
constexpr u32 done = 0;
constexpr u32 verify_found_difference = 1;
constexpr u32 erase_not_aligned = 2;
constexpr u32 refused = 3;

// Caps erase request 11. With a block's sector size of 64 KiB this is 64 MiB, so only lengths far
// past the 256 KiB chip fail.
constexpr u32 max_sectors = 1024;

// Main memory is the 0x02xxxxxx region. Accesses then use only the low 22 bits, so 0x02400000
// reaches the same byte as 0x02000000.
bool in_main_memory(u32 address) {
    return address >> 24 == 0x02;
}
// The length is compared against a subtraction, so the check cannot overflow. At 0x02FFFFF0,
// lengths up to 0x10 pass and 0x11 fails.
bool range_in_main_memory(u32 address, u32 length) {
    return in_main_memory(address) && length <= 0x03000000 - address;
}

std::string request_message(u32 request, const std::string& words) {
    return "service 11: request " + std::to_string(request) + ", " + words;
}

}  // namespace

// Each service-11 word is steered by save_block_ (the not-started marker, 0 while an address is
// awaited, or the block's address) and by save_request_. Tracing it: the first data-0 word turns
// the marker into 0. The next word leaves save_request_ at 0, becomes the block address and runs
// request 0. A later word with data 3 sets save_request_ to 3 and runs it.
void SecondProcessor::serve_save_memory(MessageWord word) {
    // The game starts with a word of data 0, then sends the block's address, and from then on
    // each word is a request number; a word of data 0 makes the next word the address again.
    if (save_block_ != 0) save_request_ = word.data;
    if (save_request_ == 0) {
        if (save_block_ == save_service_not_started) {
            save_block_ = 0;
            return;
        }
        save_block_ = word.data;
        carry_out_save_request(0);
    } else if (save_request_ > 15 || save_request_ == 1) {
        count_not_carried_out(
            request_message(save_request_, "on which the second processor's program stops"));
    } else {
        carry_out_save_request(save_request_);
    }
}

// Checks the block and then answers the request: the result goes into the block's first word, and
// a flagged service-11 word with data 1 is queued. A block outside main memory or not 4-aligned,
// or an error from save_memory_request, gets no answer at all; it is only counted in the records.
void SecondProcessor::carry_out_save_request(u32 request) {
    const u32 block = save_block_;
    if (!in_main_memory(block) || block % 4 != 0) {
        count_not_carried_out(
            request_message(request, "with a shared block that is not in main memory"));
        return;
    }
    u32 result = refused;
    // Bit `request` of the mask at offset 88 decides whether to try. For request 6 the mask must
    // have 0x40 set; if the bit is clear, the request is answered refused without being tried.
    if (read32(block + accepted_requests_field) >> request & 1) {
        switch (request) {
            case 0:
                result = done;
                break;
            // Request 3 copies the identity given at construction into the block.
            case 3:
                write(block + chip_identity_field, 4, chip_identity_);
                result = done;
                break;
            case 4:
            // Requests 4, 5 and 10 are answered refused even when the mask accepts them.
            case 5:
            case 10:
                result = refused;
                break;
            default: {
                auto outcome = save_memory_request(request, block);
                if (!outcome) {
                    count_not_carried_out(request_message(request, outcome.error()));
                    return;
                }
                result = *outcome;
            }
        }
    }
    // The result is in main memory before the reply word is queued.
    write(block + result_field, 4, result);
    send(MessageWord{save_memory_service, true, 1}.word());
}

// Answers a result code for requests 2, 6-9, 11 and 13, and an error message for any other
// request. Source, destination and length are read once for every case. Which of them is a save
// address and which a main-memory address depends on the request: reads go from save to main,
// while writes, programs and verifies go from main to save.
Result<u32> SecondProcessor::save_memory_request(u32 request, u32 block) {
    if (read32(block + kind_field) != this_games_kind ||
        read32(block + chip_size_field) != this_games_chip_size ||
        read32(block + chip_class_field) != this_games_chip_class)
        return error("for a kind of save memory other than this game's");

    const u32 source = read32(block + source_field);
    const u32 destination = read32(block + destination_field);
    const u32 length = read32(block + length_field);

    switch (request) {
        case 2: {  // write the status register
            // Only the low byte is used. 0xFF, and any value once a write has been recorded, are
            // answered done. A first value of 0 is recorded, and any other first value is an
            // error.
            const u8 value = read8(block + status_value_field);
            if (value == 0xFF || status_register_written_) return done;
            if (value != 0)
                return error("which would change the chip's status register: not implemented");
            status_register_written_ = true;
            return done;
        }
        case 6: {  // read
            if (!range_in_main_memory(destination, length))
                return error("to memory that is not main memory");
            // Bytes are copied one at a time, with the save side folded into the chip by
            // read_byte. The whole range is announced once afterwards, and a zero length announces
            // nothing.
            for (u32 i = 0; i < length; ++i)
                memory_[(destination + i) & (main_memory_size - 1)] =
                    save_memory_.read_byte(source + i);
            if (length != 0) announce(destination, length);
            return done;
        }
        case 7:    // write
        case 8: {  // program
            const u32 page = read32(block + page_size_field);
            if (page == 0 || (page & (page - 1)) != 0)
                return error("with a page size that is not a power of two");
            if (!range_in_main_memory(source, length))
                return error("from memory that is not main memory");
            // All the data is gathered from main memory first and then stored piece by piece.
            std::vector<u8> data(length);
            for (u32 i = 0; i < length; ++i) data[i] = read8(source + i);
            // Pieces never cross a page boundary of the save address.
            for (u32 offset = 0; offset < length;) {
                const u32 address = destination + offset;
                // Each piece ends at the next page boundary of the save address. With a 256-byte
                // page, destination 0x1F0 and length 0x20 give a piece of 0x10 at 0x1F0 and one of
                // 0x10 at 0x200. So when the block's page size is the chip's, SaveMemory's in-page
                // wrap is never reached.
                const u32 piece = std::min(length - offset, page - (address & (page - 1)));
                if (request == 7)
                    save_memory_.write_page(address, data.data() + offset, piece);
                else
                    save_memory_.program_page(address, data.data() + offset, piece);
                offset += piece;
            }
            return done;
        }
        case 9: {  // verify
            if (!range_in_main_memory(source, length))
                return error("against memory that is not main memory");
            // Stops at the first byte that differs. A zero length is answered done.
            for (u32 i = 0; i < length; ++i)
                if (read8(source + i) != save_memory_.read_byte(destination + i))
                    return verify_found_difference;
            return done;
        }
        case 11: {  // erase sectors
            const u32 sector = read32(block + sector_size_field);
            // The start and the length must both be multiples of the block's sector size, or
            // nothing is erased. A sector size of 0 makes the mask all ones, so a non-zero start
            // or length is rejected here before the division below. With 0x10000, destination
            // 0x20000 and length 0x20000 erase the sectors at 0x20000 and 0x30000.
            if (((destination | length) & (sector - 1)) != 0) return erase_not_aligned;
            if (length != 0 && length / sector > max_sectors)
                return error("for more sectors than any save memory has");
            // The offset is 64-bit, so adding a sector to it cannot wrap back below length.
            for (u64 offset = 0; offset < length; offset += sector)
                save_memory_.erase_sector(destination + static_cast<u32>(offset));
            return done;
        }
        case 13: {  // read the status register
            // Only the destination's first byte is checked and written; the status is always
            // reported as 0.
            if (!in_main_memory(destination)) return error("to memory that is not main memory");
            write(destination, 1, 0);
            return done;
        }
        default:
            return error("which is not implemented");
    }
}

}  // namespace orvane::nds
