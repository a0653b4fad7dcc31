#include "nds/firmware.h"

#include <bit>

#include "base/crc16.h"

namespace orvane::nds {

namespace {

Result<> check(const UserSettings& settings) {
    if (settings.language >= 6) return error("the console language is not one the firmware knows");
    if (settings.favourite_colour >= 16)
        return error("the favourite colour must be between 0 and 15");
    if (settings.birthday_month < 1 || settings.birthday_month > 12)
        return error("the birthday month must be between 1 and 12");
    if (settings.birthday_day < 1 || settings.birthday_day > 31)
        return error("the birthday day must be between 1 and 31");
    if (settings.nickname.size() > 10) return error("the nickname is longer than 10 characters");
    if (settings.message.size() > 26) return error("the message is longer than 26 characters");
    return {};
}

// UTF-16LE text in its field followed by its length in units.
void put_text(UserSettingsBlock& block, std::size_t offset, std::size_t length_offset,
              const std::u16string& text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        write_le16(block.data() + offset + 2 * i, static_cast<u16>(text[i]));
    write_le16(block.data() + length_offset, static_cast<u16>(text.size()));
}

}  // namespace

Result<UserSettingsBlock> build_user_settings_block(const UserSettings& settings) {
    if (auto checked = check(settings); !checked) return std::move(checked).take_error();

    UserSettingsBlock block{};
    write_le16(&block[0x00], 5);  // version
    block[0x02] = settings.favourite_colour;
    block[0x03] = settings.birthday_month;
    block[0x04] = settings.birthday_day;
    put_text(block, 0x06, 0x1A, settings.nickname);
    put_text(block, 0x1C, 0x50, settings.message);
    // Touch calibration that makes a raw value the pixel coordinate times 16; the first point
    // is (0, 0) on both sides, which the zeroed block already holds.
    write_le16(&block[0x5E], 0x0FF0);
    write_le16(&block[0x60], 0x0BF0);
    block[0x62] = 255;
    block[0x63] = 191;
    block[0x64] = settings.language;
    write_le16(&block[0x72], crc16(std::span(block).first(0x70)));
    return block;
}

u16 channels_to_use(u16 channel_mask) {
    const u32 channels = (channel_mask >> 1) & 0x1FFF;  // bit i: channel i + 1
    if (channels == 0) return 0;
    const int lo = std::countr_zero(channels);
    const int hi = 31 - std::countl_zero(channels);
    if (hi - lo < 5) return static_cast<u16>(1u << lo);

    // Search outward from the middle: mid, mid + 1, mid - 1, mid + 2, mid - 2, ...
    int mid = (lo + hi) / 2;
    for (int step = 1; step <= hi - lo && !(channels >> mid & 1); ++step)
        mid += step % 2 == 1 ? step : -step;
    u32 result = 1u << lo | 1u << hi;
    if (hi - mid >= 5 && mid - lo >= 5) result |= 1u << mid;
    return static_cast<u16>(result);
}

}  // namespace orvane::nds
