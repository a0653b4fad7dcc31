/*
 * Models the coprocessor's registers: read and write find a stored word by crn, crm and opcode2
 * through one template shared by the const and non-const paths, while the identification words are
 * answered directly and cache operations only latch a wait-for-interrupt request. Any write to the
 * control word or a TCM region register calls place_tcms, so the bus map follows the latest
 * values; the constructor places the windows once, and boot writes control before the two regions.
 */
#include "nds/cp15.h"

#include "nds/arm9_bus.h"

namespace orvane::nds {

namespace {

constexpr std::uint32_t boot_control = 0x0005707D;
constexpr std::uint32_t boot_dtcm_region = 0x0300000A;
constexpr std::uint32_t boot_itcm_region = 0x00000020;

// A region register's size field gives 512 << n bytes; the smallest TCM window is 4 KiB.
std::uint64_t region_size(std::uint32_t region) {
    // Bits 1-5 are the size field: field 5 gives 512 << 5 = 16384 bytes, while fields 0 to 3 (512
    // to 4096 bytes) all fall under 4608 and become 4096.
    std::uint64_t size = std::uint64_t{512} << ((region >> 1) & 0x1F);
    return size < 4608 ? 4096 : size;
}

bool bit(std::uint32_t value, int n) {
    return (value >> n) & 1;
}

}  // namespace

Cp15::Cp15(Arm9Bus& bus) : bus_(bus) {
    place_tcms();
}

void Cp15::boot() {
    write(1, 0, 0, boot_control);
    write(9, 1, 0, boot_dtcm_region);
    write(9, 1, 1, boot_itcm_region);
}

// Self is Cp15 or const Cp15, so Word is a pointer to a mutable or a const word and read and write
// share one map.
template <class Self>
auto* Cp15::stored(Self& self, std::uint32_t crn, std::uint32_t crm, std::uint32_t opcode2) {
    using Word = decltype(&self.control_);
    switch (crn) {
        case 1:
            if (crm == 0 && opcode2 == 0) return Word{&self.control_};
            break;
        case 2:
            if (crm == 0 && opcode2 <= 1) return Word{&self.cacheable_[opcode2]};
            break;
        case 3:
            if (crm == 0 && opcode2 == 0) return Word{&self.write_buffer_};
            break;
        case 5:
            if (crm == 0 && opcode2 <= 3) return Word{&self.access_permissions_[opcode2]};
            break;
        case 6:
            // Both opcode2 values of a region number share one stored word.
            if (crm <= 7 && opcode2 <= 1) return Word{&self.protection_regions_[crm]};
            break;
        case 9:
            if (crm == 1 && opcode2 == 0) return Word{&self.dtcm_region_};
            if (crm == 1 && opcode2 == 1) return Word{&self.itcm_region_};
            break;
        case 13:
            if (crm <= 1 && opcode2 == 1) return Word{&self.process_id_};
            break;
    }
    return Word{nullptr};
}

std::uint32_t Cp15::read(std::uint32_t crn, std::uint32_t crm, std::uint32_t opcode2) const {
    if (crn == 0 && crm == 0) {
        switch (opcode2) {
            case 0:
                return main_id;
            case 1:
                return cache_type;
            case 2:
                return tcm_size;
        }
    }
    const std::uint32_t* word = stored(*this, crn, crm, opcode2);
    // Unmapped keys read as 0, and write ignores them.
    return word ? *word : 0;
}

void Cp15::write(std::uint32_t crn, std::uint32_t crm, std::uint32_t opcode2, std::uint32_t value) {
    if (crn == 7) {
        // Cache operations do nothing here; two of the keys ask to wait for an interrupt.
        if ((crm == 0 && opcode2 == 4) || (crm == 8 && opcode2 == 2)) wait_for_interrupt_ = true;
        return;
    }
    std::uint32_t* word = stored(*this, crn, crm, opcode2);
    if (!word) return;
    if (word == &control_) {
        // Bits outside control_writable keep their old value whatever is written.
        control_ = (control_ & ~control_writable) | (value & control_writable);
    } else {
        *word = value;
    }
    // Writes to other registers leave the bus map alone.
    if (word == &control_ || word == &dtcm_region_ || word == &itcm_region_) place_tcms();
}

bool Cp15::take_wait_for_interrupt() {
    bool requested = wait_for_interrupt_;
    wait_for_interrupt_ = false;
    return requested;
}

// Control bit 16 enables the data TCM and bit 17 makes it write-only (its reads fall through
// to what lies beneath); bits 18 and 19 do the same for the instruction TCM.
void Cp15::place_tcms() {
    // Each set call gets whether reads see the TCM, whether it is enabled and its size; the data
    // window also gets a base rounded down to 4 KiB.
    bus_.set_dtcm(bit(control_, 16) && !bit(control_, 17), bit(control_, 16),
                  dtcm_region_ & 0xFFFFF000, region_size(dtcm_region_));
    bus_.set_itcm(bit(control_, 18) && !bit(control_, 19), bit(control_, 18),
                  region_size(itcm_region_));
}

}  // namespace orvane::nds
