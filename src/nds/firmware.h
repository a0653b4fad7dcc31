#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "base/bytes.h"
#include "base/result.h"

namespace orvane::nds {

// The console owner's settings that the firmware keeps; the defaults are the console's own.
struct UserSettings {
    u8 language = 1;  // 0 Japanese, 1 English, 2 French, 3 German, 4 Italian, 5 Spanish
    u8 favourite_colour = 0;
    u8 birthday_month = 1;
    u8 birthday_day = 1;
    std::u16string nickname = u"Player";
    std::u16string message;
    std::array<u8, 6> mac_address = {0x00, 0x09, 0xBF, 0x12, 0x34, 0x56};
    u16 channel_mask = 0x3FFE;  // bit n: wireless channel n (1-13) may be used
};

inline constexpr std::size_t user_settings_block_size = 116;
using UserSettingsBlock = std::array<u8, user_settings_block_size>;

// The settings as the firmware stores them, with their CRC-16; settings the firmware could not
// hold are refused with the reason.
Result<UserSettingsBlock> build_user_settings_block(const UserSettings& settings);

// The channels the second processor's program picks for wireless play from the allowed ones:
// the lowest and highest allowed, and one near the middle when it is far enough from both.
u16 channels_to_use(u16 channel_mask);

}  // namespace orvane::nds
