/*
 * Routes I/O accesses of 1 to 4 bytes through registered handlers, splitting each access into
 * pieces that each fall within one handler or one plain byte. add_register keeps starts_ and
 * handlers_ sorted and parallel, find locates the handler for an address by binary search behind a
 * one-entry cache, and read and write assemble or scatter the value piece by piece. Bytes that no
 * handler covers go to the plain store.
 */
#include "nds/arm9_io.h"

#include <algorithm>
#include <cassert>

namespace orvane::nds {
namespace {

constexpr std::uint32_t byte_mask(std::uint32_t bytes) {
    // The mask of the low bytes of a value: 1 gives 0xFF and 3 gives 0xFFFFFF. Four or more is
    // handled apart because a shift by 32 is undefined.
    return bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
}

}  // namespace

void Arm9Io::add_register(std::uint32_t start, std::uint32_t length, RegisterHandler::Read read,
                          RegisterHandler::Write write) {
    assert(length >= 1 && length <= 4);
    auto at = std::lower_bound(starts_.begin(), starts_.end(), start);
    const auto index = static_cast<std::size_t>(at - starts_.begin());
    RegisterHandler handler{start, length, std::move(read), std::move(write)};
    // A second registration at the same start replaces the handler in place, so starts_ never
    // holds a start twice.
    if (at != starts_.end() && *at == start) {
        handlers_[index] = std::move(handler);
        return;
    }
    starts_.insert(at, start);
    handlers_.insert(handlers_.begin() + static_cast<std::ptrdiff_t>(index), std::move(handler));
}

RegisterHandler* Arm9Io::find(std::uint32_t address) {
    // Streams of accesses (a transfer into a FIFO, a polling loop) hit one register again.
    if (last_found_ < handlers_.size() &&
        address - handlers_[last_found_].start < handlers_[last_found_].length) {
        return &handlers_[last_found_];
    }
    // The last start at or below the address is the only candidate, and the address must still lie
    // within its length.
    auto after = std::upper_bound(starts_.begin(), starts_.end(), address);
    if (after == starts_.begin()) return nullptr;
    const auto index = static_cast<std::size_t>(after - starts_.begin()) - 1;
    RegisterHandler& handler = handlers_[index];
    if (address - handler.start >= handler.length) return nullptr;
    last_found_ = index;
    return &handler;
}

std::uint32_t Arm9Io::read(std::uint32_t address, unsigned width) {
    std::uint32_t result = 0;
    for (unsigned c = 0; c < width;) {
        const std::uint32_t a = address + c;
        if (RegisterHandler* handler = find(a)) {
            const std::uint32_t offset = a - handler->start;
            // A piece ends at the handler's end or at the access's end, whichever comes first.
            // Example: a 4-byte read starting at the second byte of a 2-byte register takes offset
            // 1 and n = 1, shifts the handler's value right by 8, keeps one byte and places it at
            // bit 0; the next piece starts one byte on.
            const std::uint32_t n = std::min(handler->length - offset, width - c);
            const std::uint32_t value = handler->read ? handler->read() : 0;
            result |= ((value >> (8 * offset)) & byte_mask(n)) << (8 * c);
            c += n;
        } else {
            result |= plain_byte(a) << (8 * c);
            ++c;
        }
    }
    return result;
}

void Arm9Io::write(std::uint32_t address, unsigned width, std::uint32_t value) {
    for (unsigned i = 0; i < width;) {
        const std::uint32_t a = address + i;
        if (RegisterHandler* handler = find(a)) {
            const std::uint32_t offset = a - handler->start;
            const std::uint32_t n = std::min(handler->length - offset, width - i);
            // A handler without a write function drops its bytes; they never reach the plain
            // store.
            if (handler->write) {
                // The handler sees only its own bytes, moved to their place in the register. A
                // byte write to the top byte of a 4-byte register calls it with the byte at bits
                // 24-31 and the mask 0xFF000000.
                const std::uint32_t bytes = (value >> (8 * i)) & byte_mask(n);
                handler->write(bytes << (8 * offset), byte_mask(n) << (8 * offset));
            }
            i += n;
        } else {
            set_plain_byte(a, value >> (8 * i));
            ++i;
        }
    }
}

std::uint32_t Arm9Io::read_plain(std::uint32_t address, unsigned width) const {
    std::uint32_t result = 0;
    // Every byte comes from the store, even a byte that a handler covers.
    for (unsigned c = 0; c < width; ++c) result |= plain_byte(address + c) << (8 * c);
    return result;
}

void Arm9Io::write_plain(std::uint32_t address, unsigned width, std::uint32_t value) {
    for (unsigned c = 0; c < width; ++c) set_plain_byte(address + c, value >> (8 * c));
}

}  // namespace orvane::nds
