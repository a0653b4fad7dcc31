/*
 * Routes the ARM9's loads and stores: the instruction and data TCM windows are tested first, then
 * the top address byte picks main memory, shared memory, I/O, palette, video, OAM or the BIOS.
 * Each plain memory repeats across its region, since offsets are masked with its size minus one.
 * set_itcm and set_dtcm store a window and recompute four cached read and write tests, bumping
 * map_generation_ when any of them changes. plain_page answers whole 4 KiB pages for page tables
 * from the same tests, and canonical folds a mirror to one address. read_main, write_main and
 * copy_to_main_memory reach main memory directly, past every window.
 */
#include "nds/arm9_bus.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

namespace orvane::nds {

// Guest values are little-endian and are copied to and from the memories as they stand.
static_assert(std::endian::native == std::endian::little, "the memories are accessed natively");

namespace {

// memcpy reads at any alignment without breaking aliasing rules.
template <class T>
T load(const std::uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <class T>
void store(std::uint8_t* p, T value) {
    std::memcpy(p, &value, sizeof value);
}

// 2^32 as a 64-bit value, so the end of a window reaching the top address stays representable.
constexpr std::uint64_t address_space = std::uint64_t{1} << 32;

}  // namespace

Arm9Bus::Arm9Bus(Io& io) : io_(io), memory_(std::make_unique<Memories>()) {}

// A disallowed access gets a default test. The span is clamped to the end of the address space: a
// base of 0xFFFFC000 with size 0x10000 keeps a span of 0x4000.
Arm9Bus::TcmTest Arm9Bus::test_for(const TcmWindow& window, bool allowed) {
    if (!allowed) return {};
    return {window.base, std::min(window.size, address_space - window.base)};
}

void Arm9Bus::update_tests() {
    // Order matches `current` below: ITCM read, ITCM write, DTCM read, DTCM write.
    const TcmTest tests[] = {test_for(itcm_, itcm_.readable), test_for(itcm_, itcm_.writable),
                             test_for(dtcm_, dtcm_.readable), test_for(dtcm_, dtcm_.writable)};
    TcmTest* current[] = {&itcm_read_, &itcm_write_, &dtcm_read_, &dtcm_write_};
    bool changed = false;
    for (int i = 0; i < 4; ++i) {
        changed |= current[i]->base != tests[i].base || current[i]->span != tests[i].span;
        *current[i] = tests[i];
    }
    // The page tables are walked again only when a window really moved: the coprocessor's
    // control register is written often with the same windows.
    if (changed) ++map_generation_;
}

void Arm9Bus::set_dtcm(bool readable, bool writable, std::uint32_t base, std::uint64_t size) {
    dtcm_ = {readable, writable, base, size};
    update_tests();
}

void Arm9Bus::set_itcm(bool readable, bool writable, std::uint64_t size) {
    // The instruction TCM always starts at address 0; only its size and access bits vary.
    itcm_ = {readable, writable, 0, size};
    update_tests();
}

// The plain memory behind an address outside the TCM windows, or null.
std::uint8_t* Arm9Bus::memory_at(std::uint32_t address) const {
    // Only memories the bus holds itself; I/O (0x04) and video (0x06) give null, so is_memory is
    // false there.
    switch (address >> 24) {
        case 0x02:
            return memory_->main + (address & (main_memory_size - 1));
        case 0x03:
            return memory_->shared + (address & (shared_memory_size - 1));
        case 0x05:
            return memory_->palette + (address & (palette_size - 1));
        case 0x07:
            return memory_->oam + (address & (oam_size - 1));
        case 0xFF:
            // Unsigned subtraction makes an address below bios_base wrap to a huge value and fail
            // the test.
            return address - bios_base < bios_size ? memory_->bios + (address - bios_base)
                                                   : nullptr;
        default:
            return nullptr;
    }
}

template <class T>
T Arm9Bus::read(std::uint32_t address) {
    // The instruction TCM hides everything beneath it, I/O and video memory included; the data
    // TCM hides all but the instruction TCM.
    if (itcm_read_.holds(address)) return load<T>(memory_->itcm + (address & (itcm_size - 1)));
    if (dtcm_read_.holds(address)) {
        // The offset counts from the window base before masking, so the buffer's first byte always
        // sits at the base, even for a base that is not a multiple of dtcm_size.
        return load<T>(memory_->dtcm + ((address - dtcm_.base) & (dtcm_size - 1)));
    }
    switch (address >> 24) {
        case 0x02:
            return load<T>(memory_->main + (address & (main_memory_size - 1)));
        case 0x04:
            // I/O and video take the access width in bytes; their wider result is cut to T.
            return static_cast<T>(io_.read(address, sizeof(T)));
        case 0x06:
            return static_cast<T>(video_.read(address, sizeof(T)));
        default: {
            const std::uint8_t* p = memory_at(address);
            // Unmapped addresses read as 0.
            return p ? load<T>(p) : 0;
        }
    }
}

template <class T>
void Arm9Bus::write(std::uint32_t address, T value) {
    if (itcm_write_.holds(address)) {
        store<T>(memory_->itcm + (address & (itcm_size - 1)), value);
        return;
    }
    if (dtcm_write_.holds(address)) {
        store<T>(memory_->dtcm + ((address - dtcm_.base) & (dtcm_size - 1)), value);
        return;
    }
    switch (address >> 24) {
        case 0x02:
            store<T>(memory_->main + (address & (main_memory_size - 1)), value);
            return;
        case 0x03:
            store<T>(memory_->shared + (address & (shared_memory_size - 1)), value);
            return;
        case 0x04:
            io_.write(address, sizeof(T), value);
            return;
        case 0x05:
            store<T>(memory_->palette + (address & (palette_size - 1)), value);
            return;
        case 0x06:
            video_.write(address, sizeof(T), value);
            return;
        case 0x07:
            store<T>(memory_->oam + (address & (oam_size - 1)), value);
            return;
        default:
            return;  // the BIOS is read-only; nothing else is mapped
    }
}

std::uint32_t Arm9Bus::read8(std::uint32_t address) {
    return read<std::uint8_t>(address);
}
std::uint32_t Arm9Bus::read16(std::uint32_t address) {
    // Low address bits are cleared, so read32(0x02000003) reads the word at 0x02000000; the writes
    // below align the same way.
    return read<std::uint16_t>(address & ~1u);
}
std::uint32_t Arm9Bus::read32(std::uint32_t address) {
    return read<std::uint32_t>(address & ~3u);
}
void Arm9Bus::write8(std::uint32_t address, std::uint32_t value) {
    // Only the low 8 bits of value are stored.
    write<std::uint8_t>(address, static_cast<std::uint8_t>(value));
}
void Arm9Bus::write16(std::uint32_t address, std::uint32_t value) {
    write<std::uint16_t>(address & ~1u, static_cast<std::uint16_t>(value));
}
void Arm9Bus::write32(std::uint32_t address, std::uint32_t value) {
    write<std::uint32_t>(address & ~3u, value);
}

bool Arm9Bus::is_memory(std::uint32_t address) {
    // Uses the read tests only.
    return itcm_read_.holds(address) || dtcm_read_.holds(address) || memory_at(address);
}

std::uint32_t Arm9Bus::canonical(std::uint32_t address) {
    // A TCM address folds into the copy nearest the window's end: last_copy is span minus
    // itcm_size, so with a span of four ITCM sizes an address in the first copy maps into the
    // fourth. Addresses under 0x02, 0x03, 0x05 and 0x07 fold to their region's first copy; every
    // other address comes back unchanged.
    if (itcm_write_.holds(address)) {
        const std::uint64_t span = itcm_write_.span;
        const auto last_copy = static_cast<std::uint32_t>(span > itcm_size ? span - itcm_size : 0);
        return last_copy + (address & (itcm_size - 1));
    }
    if (dtcm_write_.holds(address)) return dtcm_.base + ((address - dtcm_.base) & (dtcm_size - 1));
    switch (address >> 24) {
        case 0x02:
            return main_memory_base | (address & (main_memory_size - 1));
        case 0x03:
            return 0x03000000 | (address & (shared_memory_size - 1));
        case 0x05:
            return 0x05000000 | (address & (palette_size - 1));
        case 0x07:
            return 0x07000000 | (address & (oam_size - 1));
        default:
            return address;
    }
}

std::uint8_t* Arm9Bus::plain_page(std::uint32_t page_address, bool for_write) {
    constexpr std::uint32_t page_size = 4096;
    const std::uint32_t page = page_address & ~(page_size - 1);
    // A window over part of the page makes it neither one memory nor the other.
    auto whole = [&](const TcmTest& test) -> std::optional<bool> {
        bool first = test.holds(page);
        bool last = test.holds(page + page_size - 1);
        bool inside = static_cast<std::uint32_t>(test.base - page) < page_size && test.span != 0;
        if (first && last) return true;
        if (first || last || inside) return std::nullopt;
        return false;
    };
    const TcmTest& itcm = for_write ? itcm_write_ : itcm_read_;
    const TcmTest& dtcm = for_write ? dtcm_write_ : dtcm_read_;
    // ITCM is tested before DTCM, the same priority read and write use.
    std::optional<bool> in_itcm = whole(itcm);
    if (!in_itcm) return nullptr;
    if (*in_itcm) return memory_->itcm + (page & (itcm_size - 1));
    std::optional<bool> in_dtcm = whole(dtcm);
    if (!in_dtcm) return nullptr;
    if (*in_dtcm) {
        // A window base off the page grid would wrap the data TCM inside the page.
        std::uint32_t offset = (page - dtcm_.base) & (dtcm_size - 1);
        // The page must lie whole in the data TCM buffer without wrapping: with a base 0x800 off
        // the grid, the page holding the buffer's end gets offset dtcm_size - 0x800 and no
        // pointer.
        return offset <= dtcm_size - page_size ? memory_->dtcm + offset : nullptr;
    }
    // Outside the TCMs only main and shared memory get a page; every other region gives null.
    switch (page >> 24) {
        case 0x02:
            return memory_->main + (page & (main_memory_size - 1));
        case 0x03:
            return memory_->shared + (page & (shared_memory_size - 1));
        default:
            return nullptr;
    }
}

// Zero-fills first, so a shorter image leaves the rest 0 and a longer one is cut at bios_size.
void Arm9Bus::load_bios(const std::uint8_t* bytes, std::size_t length) {
    std::memset(memory_->bios, 0, bios_size);
    if (length > 0) std::memcpy(memory_->bios, bytes, std::min<std::size_t>(length, bios_size));
}

bool Arm9Bus::copy_to_main_memory(std::uint32_t address, const std::uint8_t* bytes,
                                  std::size_t length) {
    // Unlike the bus, this does not mirror: the range must fit from main_memory_base on. Testing
    // offset first keeps main_memory_size - offset from wrapping; an offset equal to the size with
    // length 0 passes.
    if (address < main_memory_base) return false;
    std::uint32_t offset = address - main_memory_base;
    if (offset > main_memory_size || main_memory_size - offset < length) return false;
    if (length > 0) std::memcpy(memory_->main + offset, bytes, length);
    return true;
}

std::uint32_t Arm9Bus::read_main(std::uint32_t address, unsigned n) const {
    // Masking lets any address reach main memory. Widths 4 and 2 load directly when they fit;
    // otherwise bytes are gathered one at a time, wrapping past the end, so n of 4 at offset size
    // - 2 joins the last two bytes with the first two. n above 4 counts as 4.
    std::uint32_t offset = address & (main_memory_size - 1);
    if (n == 4 && offset <= main_memory_size - 4)
        return load<std::uint32_t>(memory_->main + offset);
    if (n == 2 && offset <= main_memory_size - 2)
        return load<std::uint16_t>(memory_->main + offset);
    std::uint32_t value = 0;
    for (unsigned i = 0; i < std::min(n, 4u); ++i) {
        value |= std::uint32_t{memory_->main[(offset + i) & (main_memory_size - 1)]} << (8 * i);
    }
    return value;
}

void Arm9Bus::write_main(std::uint32_t address, unsigned n, std::uint32_t value) {
    // Like read_main: a 32-bit store when it fits, otherwise byte stores, low byte first, wrapping
    // at the end.
    std::uint32_t offset = address & (main_memory_size - 1);
    if (n == 4 && offset <= main_memory_size - 4) {
        store<std::uint32_t>(memory_->main + offset, value);
        return;
    }
    for (unsigned i = 0; i < std::min(n, 4u); ++i) {
        memory_->main[(offset + i) & (main_memory_size - 1)] =
            static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace orvane::nds
