/*
 * Builds a SoundDriver whose SoundHardware is a source on a Timeline, both reading one main-memory
 * vector that already holds a bank of instrument programs and a wave archive. Seq assembles
 * sequence bytes; play writes them at kSequence and uses carry_out to hand over a linked command
 * list at kLists followed by the flush word 0; run_frames then advances the timeline frame by
 * frame. The remaining helpers read the driver's diagnostics and the player variables it keeps in
 * the block at kBlock.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nds/sound/sequencer.h"
#include "nds/sound/sound_driver.h"
#include "nds/sound/sound_hardware.h"
#include "nds/timeline.h"

namespace orvane::nds::testing {

// Main-memory addresses 0x10000 apart; writes mask them with 0x3FFFFF, so kBlock lands at offset
// 0x10000.
constexpr u32 kBlock = 0x02010000;
constexpr u32 kLists = 0x02020000;
constexpr u32 kSequence = 0x02030000;
constexpr u32 kBank = 0x02040000;
constexpr u32 kArchive = 0x02050000;
constexpr u32 kLooseWave = 0x02060000;

// Sequence bytes, written the way a sequence editor would.
struct Seq {
    std::vector<u8> bytes;

    // Each value keeps only its low byte; every builder returns *this so calls chain.
    Seq& op(std::initializer_list<int> values) {
        for (int v : values) bytes.push_back(static_cast<u8>(v));
        return *this;
    }
    // Little-endian; negatives work through the masks: -384 gives 0x80, 0xFE.
    Seq& s16(int value) { return op({value & 0xFF, (value >> 8) & 0xFF}); }
    // Low byte first.
    Seq& u24(u32 value) {
        return op({static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                   static_cast<int>((value >> 16) & 0xFF)});
    }
    // Groups of seven bits, most significant first, with 0x80 on every byte but the last: 200
    // gives 0x81, 0x48, and 0 gives one 0x00 byte.
    Seq& varlen(u32 value) {
        std::vector<u8> groups;
        do {
            groups.push_back(static_cast<u8>(value & 0x7F));
            value >>= 7;
        } while (value != 0);
        for (std::size_t i = groups.size(); i-- > 0;)
            bytes.push_back(static_cast<u8>(groups[i] | (i != 0 ? 0x80 : 0)));
        return *this;
    }
    // A note is key, velocity, then the duration as a variable-length number; a rest is 0x80 then
    // its length.
    Seq& note(int key, int velocity, u32 duration) { return op({key, velocity}).varlen(duration); }
    Seq& rest(u32 ticks) { return op({0x80}).varlen(ticks); }
    // An event byte, a variable number, then a 16-bit value.
    Seq& var(int event, int number, int value) { return op({event, number}).s16(value); }
    Seq& end() { return op({0xFF}); }
    u32 size() const { return static_cast<u32>(bytes.size()); }
};

struct Command {
    u32 type;
    u32 a0 = 0, a1 = 0, a2 = 0, a3 = 0;
};

// A driver with its sound hardware on a timeline, main memory with a bank of every instrument
// kind (programs below) and a wave archive of two looping PCM8 waves.
struct SoundProgram {
    // Programs of the bank.
    enum Program : u32 {
        sampled = 0,
        square = 1,
        noise = 2,
        by_address = 3,
        key_split = 4,     // key 60 square, key 61 noise
        region_split = 5,  // keys up to 50 square, up to 127 sampled
        // The last programs point past what the bank holds: a kind not otherwise used, archive 4,
        // archive 1 which is left empty, wave 2 of a two-wave archive, and a loose wave that does
        // not loop.
        unknown_kind = 6,
        archive_past_3 = 7,
        empty_archive_slot = 8,
        wave_past_count = 9,
        one_shot = 10,
        program_count = 11,
    };

    // memory gets the driver's main-memory size before hardware and driver are built, and the bank
    // is written after the reset.
    SoundProgram() : memory(SoundDriver::main_memory_size) {
        timeline.add_source(hardware);
        driver.reset();
        write_bank();
    }

    // Addresses are masked to 22 bits; wider values are stored little-endian.
    void poke8(u32 address, u32 value) { memory[address & 0x3FFFFF] = static_cast<u8>(value); }
    void poke16(u32 address, u32 value) {
        poke8(address, value);
        poke8(address + 1, value >> 8);
    }
    void poke32(u32 address, u32 value) {
        poke16(address, value);
        poke16(address + 2, value >> 16);
    }
    // Each byte's address is masked separately, so a read wraps at the end of memory.
    u32 peek32(u32 address) const {
        u32 value = 0;
        for (u32 i = 0; i < 4; ++i) value |= u32{memory[(address + i) & 0x3FFFFF]} << (8 * i);
        return value;
    }
    s16 peek16s(u32 address) const {
        return static_cast<s16>(memory[address & 0x3FFFFF] | memory[(address + 1) & 0x3FFFFF] << 8);
    }
    void put(u32 address, const Seq& seq) {
        for (u32 i = 0; i < seq.size(); ++i) poke8(address + i, seq.bytes[i]);
    }

    // A note definition: wave, archive, base key, attack, decay, sustain, release, pan.
    void definition(u32 at, u32 wave, u32 archive, u32 base_key = 60, u32 attack = 127,
                    u32 decay = 127, u32 sustain = 127, u32 release = 127, u32 pan = 64) {
        poke16(at, wave);
        poke16(at + 2, archive);
        const u32 rest[] = {base_key, attack, decay, sustain, release, pan};
        for (u32 i = 0; i < 6; ++i) poke8(at + 4 + i, rest[i]);
    }
    // Loop start and length count 4-byte words; 4 * (loop start + length) bytes of i * 37, cut to
    // a byte, follow the 12-byte header.
    void wave(u32 at, u32 format, bool loops, u32 base_period, u32 loop_start, u32 length) {
        poke8(at, format);
        poke8(at + 1, loops ? 1 : 0);
        poke16(at + 2, 8000);
        poke16(at + 4, base_period);
        poke16(at + 6, loop_start);
        poke32(at + 8, length);
        for (u32 i = 0; i < 4 * (loop_start + length); ++i) poke8(at + 12 + i, i * 37);
    }
    void write_bank() {
        // The program table starts at +0x3C, four bytes a program: the kind in the low byte and
        // the definition's offset from the bank above it. Definitions start at +0x100, 0x40 apart.
        poke32(kBank + 0x38, program_count);
        poke32(kBank + 0x18, kArchive);  // archive 0; archive 1 left empty
        u32 at = 0x100;
        auto program = [&](u32 n, u32 kind) {
            poke32(kBank + 0x3C + 4 * n, kind | at << 8);
            const u32 here = kBank + at;
            at += 0x40;
            return here;
        };
        definition(program(sampled, 1), 0, 0, 60, 127, 127, 127, 127, 64);
        definition(program(square, 2), 3, 0, 69);
        definition(program(noise, 3), 0, 0);
        definition(program(by_address, 4), kLooseWave & 0xFFFF, kLooseWave >> 16);
        // The two split keys come first, then 12-byte entries: a kind halfword and a definition.
        u32 split = program(key_split, 16);
        poke8(split, 60);
        poke8(split + 1, 61);
        poke16(split + 2, 2);
        definition(split + 4, 1, 0, 60);
        poke16(split + 14, 3);
        definition(split + 16, 0, 0, 61);
        // Eight top keys (zeros after the last used), then 12-byte entries from +8.
        u32 regions = program(region_split, 17);
        const u32 tops[8] = {50, 127, 0, 0, 0, 0, 0, 0};
        for (u32 r = 0; r < 8; ++r) poke8(regions + r, tops[r]);
        poke16(regions + 8, 2);
        definition(regions + 10, 2, 0, 40);
        poke16(regions + 20, 1);
        definition(regions + 22, 1, 0, 60);
        definition(program(unknown_kind, 5), 0, 0);
        definition(program(archive_past_3, 1), 0, 4);
        definition(program(empty_archive_slot, 1), 0, 1);
        definition(program(wave_past_count, 1), 2, 0);
        definition(program(one_shot, 4), (kLooseWave + 0x100) & 0xFFFF, kLooseWave >> 16);

        poke32(kArchive + 0x38, 2);
        poke32(kArchive + 0x3C, 0x100);             // an offset from the archive
        // The second entry is an absolute address, the first an offset, so the archive holds both
        // forms.
        poke32(kArchive + 0x40, kArchive + 0x200);  // an address
        wave(kArchive + 0x100, 0, true, 0x400, 2, 8);
        wave(kArchive + 0x200, 1, true, 0x800, 0, 16);
        wave(kLooseWave, 2, true, 0x300, 1, 4);
        wave(kLooseWave + 0x100, 0, false, 0x400, 0, 2);
    }

    // 24-byte entries placed one after another, each a next address (0 on the last), the type and
    // four arguments. An empty list writes nothing.
    u32 write_list(u32 at, const std::vector<Command>& commands) {
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const u32 entry = at + 24 * static_cast<u32>(i);
            const Command& c = commands[i];
            poke32(entry, i + 1 < commands.size() ? entry + 24 : 0);
            poke32(entry + 4, c.type);
            poke32(entry + 8, c.a0);
            poke32(entry + 12, c.a1);
            poke32(entry + 16, c.a2);
            poke32(entry + 20, c.a3);
        }
        return at;
    }
    // Hands a list over with the flush word.
    void carry_out(const std::vector<Command>& commands) {
        driver.receive(write_list(kLists, commands));
        driver.receive(0);
    }
    // Runs sound frames on the timeline.
    void run_frames(unsigned n) {
        // frames keeps counting across calls, so the first frame run reaches exactly first_frame.
        for (unsigned i = 0; i < n; ++i) {
            timeline.advance_to(SoundDriver::first_frame + frames * SoundDriver::frame_length);
            ++frames;
        }
    }
    // Puts the sequence at kSequence and starts it on the player.
    void play(const Seq& seq, u32 player = 0) {
        put(kSequence, seq);
        // A type 29 command with kBlock, then a type 0 command with the player, the sequence and
        // the bank.
        carry_out({{29, kBlock}, {0, player, kSequence, 0, kBank}});
    }
    // Messages never recorded count as 0.
    u64 sequencer_count(const std::string& message) const {
        const auto& list = driver.sequencer().diagnostics();
        auto found = list.find(message);
        return found == list.end() ? 0 : found->second;
    }
    u64 driver_count(const std::string& message) const {
        const auto& list = driver.diagnostics();
        auto found = list.find(message);
        return found == list.end() ? 0 : found->second;
    }
    // 36 bytes of block a player: signed variables from +0x20, the tick count at +0x40. Player 1,
    // variable 3 reads 0x0201004A.
    s16 local(u32 player, u32 v) const { return peek16s(kBlock + 0x20 + 36 * player + 2 * v); }
    s16 global(u32 v) const { return peek16s(kBlock + 0x260 + 2 * v); }
    u32 tick_count(u32 player) const { return peek32(kBlock + 0x40 + 36 * player); }
    const Sequencer& seq() const { return driver.sequencer(); }

    // memory is declared before hardware and driver, so its buffer exists when their initializers
    // take memory.data().
    std::vector<u8> memory;
    Timeline timeline;
    SoundHardware hardware{SoundHardware::MainMemory(memory.data(), memory.size())};
    SoundDriver driver{timeline, SoundDriver::MainMemory(memory.data(), memory.size()), hardware};
    u64 frames = 0;
};

}  // namespace orvane::nds::testing
