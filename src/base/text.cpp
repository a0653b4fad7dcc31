/*
 * Byte-level string helpers for UTF-8 paths, UTF-8 validation, ASCII case folding, trimming,
 * splitting, decimal parsing and printf-style formatting. Case folding touches only A to Z, so the
 * bytes of multi-byte UTF-8 pass through unchanged. The parsers report failure through
 * std::optional or bool. read_decimal and skip_text share a cursor `at` that the caller threads
 * through successive calls to scan fixed-shape text.
 */
#include "base/text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace orvane {

std::filesystem::path path_from_utf8(std::string_view text) {
    // Copying the bytes into a std::u8string makes the path read them as UTF-8, not in the narrow
    // system encoding.
    std::u8string u8(text.begin(), text.end());
    return std::filesystem::path(u8);
}

std::string path_to_utf8(const std::filesystem::path& path) {
    std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

// Decodes each sequence and rejects a stray continuation byte or a lead of 0xF8 or above, a
// sequence cut off by the end, overlong forms (C0 80 decodes to 0, under the two-byte minimum
// 0x80), surrogates (ED A0 80 is U+D800) and values past U+10FFFF (F4 90 80 80 is 0x110000).
bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t length;
        std::uint32_t code;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by sequence length: the smallest code point that needs that many bytes.
        static constexpr std::uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    const char* spaces = " \t\r\n\f\v";
    auto first = text.find_first_not_of(spaces);
    // Text that is empty or only whitespace gives an empty view.
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(spaces);
    return text.substr(first, last - first + 1);
}

// Keeps empty fields: "a,,b" gives "a", "", "b", a trailing separator adds a final empty part, and
// empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // value * 10 + digit fits exactly when value <= (UINT64_MAX - digit) / 10, so
        // 18446744073709551615 parses and 18446744073709551616 fails.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // vsnprintf consumes a va_list, so the measuring call gets a copy and the writing call the
    // original.
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    // A negative length from a format error, or a zero length, yields an empty string.
    if (length > 0) {
        out.resize(static_cast<std::size_t>(length));
        // size + 1 leaves room for the NUL that vsnprintf writes at out[size()].
        std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    }
    va_end(args);
    return out;
}

// Example: "12:34" from at 0 with max_digits 2 gives 12 and leaves at 2. With "123" it fails, yet
// at has already moved to 2.
std::optional<std::uint64_t> read_decimal(std::string_view text, std::size_t& at,
                                          std::size_t max_digits) {
    auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    std::size_t start = at;
    std::uint64_t value = 0;
    while (at - start < max_digits && digit(at))
        value = value * 10 + static_cast<std::uint64_t>(text[at++] - '0');
    if (at == start || digit(at)) return std::nullopt;
    return value;
}

bool skip_text(std::string_view text, std::size_t& at, std::string_view expected) {
    // min keeps substr from throwing when at is past the end; there the compare fails unless
    // expected is empty.
    if (text.substr(std::min(at, text.size()), expected.size()) != expected) return false;
    at += expected.size();
    return true;
}

}  // namespace orvane
