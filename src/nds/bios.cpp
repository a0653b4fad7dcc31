/*
 * Serves BIOS calls directly on the emulated state. Each case of run_high_level_call reads its
 * arguments from r0-r3, works on guest memory only through the bus, and leaves its results in the
 * registers. The two decompressors share one stream-header reader and write their output byte by
 * byte. A call whose console result is not known, or that has no case, returns an error naming the
 * call, and the caller turns that error into a stop.
 */
#include "nds/bios.h"

#include <algorithm>
#include <span>
#include <string>

#include "base/crc16.h"
#include "runtime/bus.h"

namespace orvane::nds {

namespace {

struct NamedCall {
    std::uint32_t number;
    const char* name;
};

// These names serve messages and counts only; a number listed here is not necessarily served by
// run_high_level_call.
constexpr NamedCall kNames[] = {
    {0x00, "SoftReset"},
    {0x03, "WaitByLoop"},
    {0x04, "IntrWait"},
    {0x05, "VBlankIntrWait"},
    {0x06, "Halt"},
    {0x09, "Div"},
    {0x0B, "CpuSet"},
    {0x0C, "CpuFastSet"},
    {0x0D, "Sqrt"},
    {0x0E, "GetCRC16"},
    {0x0F, "IsDebugger"},
    {0x10, "BitUnPack"},
    {0x11, "LZ77UnCompWram"},
    {0x12, "LZ77UnCompVram"},
    {0x13, "HuffUnComp"},
    {0x14, "RLUnCompWram"},
    {0x15, "RLUnCompVram"},
    {0x16, "Diff8bitUnFilterWram"},
    {0x18, "Diff16bitUnFilter"},
    {0x1F, "CustomPost"},
};

// Writes the quotient to r0, the remainder to r1 and the quotient's magnitude to r3. The remainder
// keeps the numerator's sign, so -7 / 2 leaves -3, -1 and 3. The caller rejects a zero denominator
// before this runs.
void div(std::uint32_t* r) {
    // 64-bit so that 0x80000000 / -1 does not trap; its quotient wraps to 0x80000000.
    std::int64_t numerator = static_cast<std::int32_t>(r[0]);
    std::int64_t denominator = static_cast<std::int32_t>(r[1]);
    std::int64_t quotient = numerator / denominator;
    std::int64_t remainder = numerator % denominator;
    r[0] = static_cast<std::uint32_t>(quotient);
    r[1] = static_cast<std::uint32_t>(remainder);
    r[3] = static_cast<std::uint32_t>(quotient < 0 ? -quotient : quotient);
}

// The count in bits 0-20 of r2 counts units, not bytes. Bit 24 fills the destination with the
// first unit at the source, and bit 26 chooses words over halfwords; CpuFastSet always uses words.
// Addresses are aligned down to the unit, so 0x02000003 in word mode starts at 0x02000000.
void cpu_set(runtime::Bus& bus, std::uint32_t* r, bool always_words) {
    std::uint32_t source = r[0], destination = r[1], control = r[2];
    std::uint32_t count = control & 0x1FFFFF;
    bool fill = control & (1u << 24);
    bool words = always_words || (control & (1u << 26));
    if (words) {
        source &= ~3u;
        destination &= ~3u;
        // For a fill the source is read once, before the loop.
        std::uint32_t value = fill ? bus.read32(source) : 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!fill) value = bus.read32(source + i * 4);
            bus.write32(destination + i * 4, value);
        }
    } else {
        source &= ~1u;
        destination &= ~1u;
        std::uint32_t value = fill ? bus.read16(source) : 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!fill) value = bus.read16(source + i * 2);
            bus.write16(destination + i * 2, value);
        }
    }
}

// Builds the integer square root one bit at a time from bit 15 down, keeping each bit whose square
// still fits. For 10, bits 8 and 4 are rejected, 2 is kept (4 <= 10), then 3 is kept (9 <= 10),
// giving 3. The result never exceeds 0xFFFF.
std::uint32_t square_root(std::uint32_t value) {
    std::uint32_t root = 0;
    for (int bit = 15; bit >= 0; --bit) {
        std::uint32_t candidate = root | (1u << bit);
        if (static_cast<std::uint64_t>(candidate) * candidate <= value) root = candidate;
    }
    return root;
}

// A compressed stream in guest memory: its data after the header word, and the size the header
// gives in its top 24 bits (the type byte ignored). The header is read as a word; the bytes of
// the stream follow the address as given.
struct CompressedStream {
    std::uint32_t in;
    std::uint32_t size;
};

CompressedStream read_stream_header(runtime::Bus& bus, std::uint32_t source) {
    return {source + 4, bus.read32(source & ~3u) >> 8};
}

void lz77_uncompress(runtime::Bus& bus, std::uint32_t* r) {
    auto [in, size] = read_stream_header(bus, r[0]);
    std::uint32_t out = r[1];
    std::uint32_t written = 0;
    // Each flag byte governs up to eight items, most significant bit first: a clear bit copies one
    // literal byte and a set bit marks a back-reference. Decoding stops as soon as size bytes are
    // written, even inside a block or inside a reference.
    while (written < size) {
        std::uint32_t flags = bus.read8(in++);
        for (int bit = 7; bit >= 0 && written < size; --bit) {
            if (!(flags & (1u << bit))) {
                bus.write8(out + written++, bus.read8(in++));
                continue;
            }
            std::uint32_t b1 = bus.read8(in++);
            std::uint32_t b2 = bus.read8(in++);
            // The two bytes give a length of 3 to 18 and a distance of 1 to 4096 back into the
            // output. Copying one byte at a time lets a reference overlap what it writes, so
            // distance 1 with length 5 repeats the last byte five times.
            std::uint32_t length = (b1 >> 4) + 3;
            std::uint32_t distance = (((b1 & 0xF) << 8) | b2) + 1;
            for (std::uint32_t k = 0; k < length && written < size; ++k) {
                bus.write8(out + written, bus.read8(out + written - distance));
                ++written;
            }
        }
    }
}

void run_length_uncompress(runtime::Bus& bus, std::uint32_t* r) {
    auto [in, size] = read_stream_header(bus, r[0]);
    std::uint32_t out = r[1];
    std::uint32_t written = 0;
    while (written < size) {
        std::uint32_t flag = bus.read8(in++);
        // A set top bit is a run of (flag & 0x7F) + 3 copies of the next byte, 3 to 130 in all. A
        // clear top bit is (flag & 0x7F) + 1 literal bytes, 1 to 128.
        if (flag & 0x80) {
            std::uint32_t value = bus.read8(in++);
            for (std::uint32_t k = 0; k < (flag & 0x7F) + 3 && written < size; ++k)
                bus.write8(out + written++, value);
        } else {
            for (std::uint32_t k = 0; k < (flag & 0x7F) + 1 && written < size; ++k)
                bus.write8(out + written++, bus.read8(in++));
        }
    }
}

}  // namespace

const char* bios_call_name(std::uint32_t number) {
    for (const NamedCall& call : kNames) {
        if (call.number == number) return call.name;
    }
    return nullptr;
}

Result<> run_high_level_call(runtime::Bus& bus, std::uint32_t* r, std::uint32_t number) {
    switch (number) {
        // WaitByLoop returns at once with r0 cleared; no console time passes here.
        case 0x03:
            r[0] = 0;
            return {};
        case 0x09:
            if (r[1] == 0)
                return error(
                    "BIOS call Div with a denominator of zero: the result on a console is not "
                    "known here");
            div(r);
            return {};
        case 0x0B:
            cpu_set(bus, r, false);
            return {};
        case 0x0C:
            cpu_set(bus, r, true);
            return {};
        case 0x0D:
            r[0] = square_root(r[0]);
            return {};
        case 0x0E: {
            // r0 holds the starting CRC, r1 the address and r2 the length in bytes.
            if (r[2] & 1)
                return error(
                    "BIOS call GetCRC16 with an odd length: the result on a console is not known "
                    "here");
            auto crc = static_cast<std::uint16_t>(r[0]);
            // Guest bytes are gathered through the bus into a 256-byte buffer, and the CRC is
            // carried from chunk to chunk, so the buffer does not limit the length.
            std::uint8_t chunk[256];
            for (std::uint32_t done = 0; done < r[2];) {
                std::uint32_t length = std::min<std::uint32_t>(r[2] - done, sizeof chunk);
                for (std::uint32_t i = 0; i < length; ++i)
                    chunk[i] = static_cast<std::uint8_t>(bus.read8(r[1] + done + i));
                crc = crc16(std::span<const std::uint8_t>(chunk, length), crc);
                done += length;
            }
            r[0] = crc;
            return {};
        }
        case 0x0F:
            // IsDebugger always answers 0.
            r[0] = 0;
            return {};
        case 0x11:
            lz77_uncompress(bus, r);
            return {};
        case 0x14:
            run_length_uncompress(bus, r);
            return {};
        default:
            break;
    }
    // Every number without a case ends here, with an error that names the call or says its number
    // has no name.
    const char* name = bios_call_name(number);
    return error(std::string("BIOS call ") + (name ? name : "with an unknown number") +
                 " is not implemented");
}

}  // namespace orvane::nds
