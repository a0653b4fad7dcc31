/*
 * Test doubles for code that talks to I/O and the runtime. RecordingIo logs every access. Its
 * reads return a value built from the width and address, so a test can tell which access produced
 * a value. RecordingNotice logs each write notice and code load it is given.
 */
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "nds/io.h"
#include "runtime/write_notice.h"

namespace orvane::nds::testing {

// An I/O space that answers a marker with the width and records every write.
class RecordingIo : public Io {
public:
    struct Write {
        std::uint32_t address;
        unsigned width;
        std::uint32_t value;
        bool operator==(const Write&) const = default;
    };

    std::uint32_t read(std::uint32_t address, unsigned width) override {
        reads.emplace_back(address, width);
        // For example, a width-2 read of 0x04000130 returns 0x20000130.
        return 0x10000000u * width + (address & 0xFFFF);
    }
    void write(std::uint32_t address, unsigned width, std::uint32_t value) override {
        writes.push_back({address, width, value});
    }

    std::vector<std::pair<std::uint32_t, unsigned>> reads;
    std::vector<Write> writes;
};

// Records what the runtime would be told.
class RecordingNotice : public runtime::WriteNotice {
public:
    void note_write(std::uint32_t address) override { writes.push_back(address); }
    void note_code_loaded(std::uint32_t address, std::uint32_t length) override {
        loads.emplace_back(address, length);
    }

    std::vector<std::uint32_t> writes;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> loads;
};

}  // namespace orvane::nds::testing
