#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Checks a printf-style format. MinGW builds use MinGW's own C99 printf family
// (__USE_MINGW_ANSI_STDIO), not the system's, which knows no %zu or %llu.
#ifdef __MINGW32__
#define ORVANE_PRINTF_FORMAT(format_index, first_argument) \
    __attribute__((format(gnu_printf, format_index, first_argument)))
#else
#define ORVANE_PRINTF_FORMAT(format_index, first_argument) \
    __attribute__((format(printf, format_index, first_argument)))
#endif

namespace orvane {

// Paths are kept in the platform's own form and turned into UTF-8 only at the edges.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view text);

// ASCII-only case handling: settings keys, button names and file names compare this way.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

std::string_view trim(std::string_view text);
std::vector<std::string_view> split(std::string_view text, char separator);

// A whole decimal number with nothing before or after it (no sign, no spaces).
std::optional<std::uint64_t> parse_decimal(std::string_view text);

// Reads 1 to max_digits decimal digits at `at`, moving past them; nothing when there are none
// or more follow.
std::optional<std::uint64_t> read_decimal(std::string_view text, std::size_t& at,
                                          std::size_t max_digits);
// Moves past `expected` when the text has it at `at`.
bool skip_text(std::string_view text, std::size_t& at, std::string_view expected);

// printf into a std::string.
std::string format(const char* fmt, ...) ORVANE_PRINTF_FORMAT(1, 2);

}  // namespace orvane
