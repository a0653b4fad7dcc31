/*
 * Sets up engine tests over one I/O space that reaches both display engines and the video memory,
 * with palette and OAM held as byte arrays that both engines are built over. Registers are written
 * and read through io, at 0x04000000 for engine 0 and at 0x04001000 for engine 1. Palette and OAM
 * entries are stored low byte first, and engine n takes the 1024 bytes from n * 1024. frame draws
 * a whole picture line by line, and pixel reads one value back from it.
 */
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "nds/arm9_io.h"
#include "nds/video/display_engine.h"
#include "nds/video/video_memory.h"

namespace orvane::nds::testing {

// Both engines over their own video memory, palette and OAM, with every register reached
// through the I/O space as the game reaches it.
struct EngineFixture : ::testing::Test {
    static constexpr std::uint32_t display_layers = 1u << 16;  // DISPCNT display mode 1

    EngineFixture() {
        vram.attach(io);
        engines[0].attach(io);
        engines[1].attach(io);
    }

    DisplayEngine& engine(unsigned n) { return engines[n]; }
    void reg(unsigned n, std::uint32_t offset, unsigned width, std::uint32_t value) {
        io.write((n == 0 ? 0x04000000 : 0x04001000) + offset, width, value);
    }
    std::uint32_t read_reg(unsigned n, std::uint32_t offset, unsigned width) {
        return io.read((n == 0 ? 0x04000000 : 0x04001000) + offset, width);
    }
    void vramcnt(unsigned bank, std::uint8_t value) {
        // Banks 0-6 use consecutive bytes from 0x04000240, and later banks restart at 0x04000248,
        // so bank 7 lands at 0x04000248 rather than 0x04000247.
        io.write(bank < 7 ? 0x04000240 + bank : 0x04000248 + (bank - 7), 1, value);
    }
    // A 15-bit colour into palette entry (0-255 backgrounds, 256-511 sprites) of an engine.
    void colour(unsigned n, unsigned entry, std::uint16_t value) {
        // Entry 256 of engine 1, its first sprite colour, lands at bytes 1536 and 1537.
        palette[n * 1024 + entry * 2] = static_cast<std::uint8_t>(value);
        palette[n * 1024 + entry * 2 + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    void oam16(unsigned n, std::uint32_t offset, std::uint16_t value) {
        oam[n * 1024 + offset] = static_cast<std::uint8_t>(value);
        oam[n * 1024 + offset + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    void sprite(unsigned n, unsigned index, std::uint16_t attr0, std::uint16_t attr1,
                std::uint16_t attr2) {
        // Each sprite has eight bytes. The halfword at +6 is left alone, so a value put there with
        // oam16 survives a later sprite call.
        oam16(n, index * 8, attr0);
        oam16(n, index * 8 + 2, attr1);
        oam16(n, index * 8 + 4, attr2);
    }
    // Every sprite hidden, as games leave unused entries.
    void hide_sprites(unsigned n) {
        for (unsigned i = 0; i < 128; ++i) sprite(n, i, 0x0200, 0, 0);
    }
    void fill(std::uint32_t address, std::uint32_t bytes, std::uint8_t value) {
        // Writes go a byte at a time, so neither the start nor the length needs to be aligned.
        for (std::uint32_t i = 0; i < bytes; ++i) vram.write(address + i, 1, value);
    }
    void frame(unsigned n) {
        engines[n].begin_frame();
        // Windows are updated before each line is drawn, so a window's top and bottom take effect
        // on the lines that depend on them.
        for (unsigned line = 0; line < DisplayEngine::height; ++line) {
            engines[n].update_windows(line);
            engines[n].draw_line(line);
        }
    }
    std::uint32_t pixel(unsigned n, unsigned x, unsigned y) {
        return engines[n].picture()[y * DisplayEngine::width + x];
    }

    Arm9Io io;
    VideoMemory vram;
    std::array<std::uint8_t, 2048> palette{};
    std::array<std::uint8_t, 2048> oam{};
    // These are declared after io, vram, palette and oam, so those members exist before the
    // engines are built over them.
    std::array<DisplayEngine, 2> engines{DisplayEngine{0, vram, palette, oam},
                                         DisplayEngine{1, vram, palette, oam}};
};

// An 18-bit pixel from 6-bit channels.
constexpr std::uint32_t rgb6(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    // Red sits in bits 0-5, green in bits 6-11 and blue in bits 12-17.
    return r | g << 6 | b << 12;
}

}  // namespace orvane::nds::testing
