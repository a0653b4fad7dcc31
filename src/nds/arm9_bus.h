#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "nds/io.h"
#include "nds/video/video_memory.h"
#include "runtime/bus.h"

namespace orvane::nds {

// Where a tightly coupled memory appears in the map. It holds an address when
// address >= base and address - base < size; both windows start closed.
struct TcmWindow {
    bool readable = false;
    bool writable = false;
    std::uint32_t base = 0;
    std::uint64_t size = 0;

    bool contains(std::uint32_t address) const {
        return address >= base && static_cast<std::uint32_t>(address - base) < size;
    }
};

// The ARM9 memory map: main memory, shared memory, palette, OAM, BIOS and the two TCMs as flat
// arrays, the I/O registers and video memory behind their own objects. The memories are
// allocated once with the bus, so pointers into them stay valid for its whole life.
class Arm9Bus final : public runtime::Bus {
public:
    static constexpr std::uint32_t main_memory_base = 0x02000000;
    static constexpr std::uint32_t main_memory_size = 4 * 1024 * 1024;
    static constexpr std::uint32_t shared_memory_size = 32 * 1024;
    static constexpr std::uint32_t palette_size = 2 * 1024;
    static constexpr std::uint32_t oam_size = 2 * 1024;
    static constexpr std::uint32_t bios_base = 0xFFFF0000;
    static constexpr std::uint32_t bios_size = 4 * 1024;
    static constexpr std::uint32_t itcm_size = 32 * 1024;
    static constexpr std::uint32_t dtcm_size = 16 * 1024;

    explicit Arm9Bus(Io& io);
    Arm9Bus(const Arm9Bus&) = delete;
    Arm9Bus& operator=(const Arm9Bus&) = delete;

    std::uint32_t read8(std::uint32_t address) override;
    std::uint32_t read16(std::uint32_t address) override;
    std::uint32_t read32(std::uint32_t address) override;
    void write8(std::uint32_t address, std::uint32_t value) override;
    void write16(std::uint32_t address, std::uint32_t value) override;
    void write32(std::uint32_t address, std::uint32_t value) override;
    bool is_memory(std::uint32_t address) override;
    // Main memory and the other flat memories by their first copy; the instruction TCM by its
    // last copy in the window (0x01FF8000 with the window of 32 MiB that games set); the data
    // TCM by its copy at the window's base.
    std::uint32_t canonical(std::uint32_t address) override;
    // Main memory, shared memory and the TCMs where a window covers the whole page; video
    // memory, I/O and the small memories always take the bus.
    std::uint8_t* plain_page(std::uint32_t page_address, bool for_write) override;
    std::uint64_t map_generation() const override { return map_generation_; }

    void set_dtcm(bool readable, bool writable, std::uint32_t base, std::uint64_t size);
    // The instruction TCM always starts at address 0.
    void set_itcm(bool readable, bool writable, std::uint64_t size);
    const TcmWindow& dtcm_window() const { return dtcm_; }
    const TcmWindow& itcm_window() const { return itcm_; }

    // Zeroes the BIOS, then copies at most its 4 KiB from the bytes.
    void load_bios(const std::uint8_t* bytes, std::size_t length);
    // Copies into main memory when [address, address + length) lies inside it.
    bool copy_to_main_memory(std::uint32_t address, const std::uint8_t* bytes, std::size_t length);

    // Main memory at address & 0x3FFFFF, bypassing the map; n is 1, 2 or 4. An access that
    // would run past the end of main memory wraps to its start, as the mirrors do.
    std::uint32_t read_main(std::uint32_t address, unsigned n) const;
    void write_main(std::uint32_t address, unsigned n, std::uint32_t value);

    std::span<std::uint8_t, main_memory_size> main_memory() { return memory_->main; }
    std::span<std::uint8_t, shared_memory_size> shared_memory() { return memory_->shared; }
    std::span<std::uint8_t, palette_size> palette() { return memory_->palette; }
    std::span<std::uint8_t, oam_size> oam() { return memory_->oam; }
    std::span<std::uint8_t, itcm_size> itcm() { return memory_->itcm; }
    std::span<std::uint8_t, dtcm_size> dtcm() { return memory_->dtcm; }
    std::span<const std::uint8_t, bios_size> bios() const { return memory_->bios; }
    VideoMemory& video_memory() { return video_; }
    Io& io() { return io_; }

private:
    // One allocation, every memory 32-byte aligned.
    struct Memories {
        alignas(32) std::uint8_t main[main_memory_size];
        alignas(32) std::uint8_t itcm[itcm_size];
        alignas(32) std::uint8_t dtcm[dtcm_size];
        alignas(32) std::uint8_t shared[shared_memory_size];
        alignas(32) std::uint8_t palette[palette_size];
        alignas(32) std::uint8_t oam[oam_size];
        alignas(32) std::uint8_t bios[bios_size];
    };

    // A window reduced to one unsigned comparison: address - base < span, where span is 0 when
    // the access is not allowed and never reaches past the top of the address space.
    struct TcmTest {
        std::uint32_t base = 0;
        std::uint64_t span = 0;
        bool holds(std::uint32_t address) const {
            return static_cast<std::uint32_t>(address - base) < span;
        }
    };
    static TcmTest test_for(const TcmWindow& window, bool allowed);
    void update_tests();

    template <class T>
    T read(std::uint32_t address);
    template <class T>
    void write(std::uint32_t address, T value);
    std::uint8_t* memory_at(std::uint32_t address) const;

    Io& io_;
    VideoMemory video_;
    std::unique_ptr<Memories> memory_;
    TcmWindow itcm_;
    TcmWindow dtcm_;
    TcmTest itcm_read_, itcm_write_, dtcm_read_, dtcm_write_;
    std::uint64_t map_generation_ = 0;
};

}  // namespace orvane::nds
