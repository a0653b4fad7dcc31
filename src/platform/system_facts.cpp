/*
 * Parses the text of /etc/os-release and /proc/cpuinfo into the pieces that system_facts reports.
 * Both go through each_pair, which cuts text into lines, splits each line at its first separator
 * and trims both sides. os_release_pretty_name keeps the first non-empty PRETTY_NAME.
 * parse_cpuinfo treats each block between blank lines as one logical processor and counts distinct
 * physical and core id pairs.
 */
#include "platform/system_facts.h"

#include <set>
#include <utility>

namespace orvane::platform {

namespace {

// Trailing carriage returns go too, so files with CRLF line ends give the same keys and values.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Calls `line` with each line's key and value split at the separator.
template <typename Fn>
void each_pair(std::string_view text, char separator, Fn&& line) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view current = text.substr(0, end);
        // A last line without a newline is still handled, and a final newline adds no empty line
        // after it.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t at = current.find(separator);
        // A line without the separator, blank lines included, reaches the callback with an empty
        // value and false.
        if (at == std::string_view::npos) {
            line(trim(current), std::string_view(), false);
            continue;
        }
        line(trim(current.substr(0, at)), trim(current.substr(at + 1)), true);
    }
}

}  // namespace

std::string os_release_pretty_name(std::string_view text) {
    std::string name;
    each_pair(text, '=', [&name](std::string_view key, std::string_view value, bool) {
        // Once a PRETTY_NAME with a value is kept, later ones are ignored; an empty first one can
        // still be replaced.
        if (key != "PRETTY_NAME" || !name.empty()) return;
        // Only a matching pair of quotes is removed: "\"Name\"" and "'Name'" give Name, while
        // "\"Name" stays as it is; escapes inside are kept.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        name = std::string(value);
    });
    return name;
}

CpuInfo parse_cpuinfo(std::string_view text) {
    CpuInfo info;
    // A set of (physical id, core id) pairs, so processors that share a core count once: eight
    // blocks with physical id 0 and core ids 0 to 3, each twice, give 4.
    std::set<std::pair<std::string, std::string>> cores;
    std::string physical, core;
    bool have_physical = false, have_core = false;
    // A block adds its pair only when it named both ids; either way the flags reset for the next
    // block.
    auto end_block = [&] {
        if (have_physical && have_core) cores.emplace(physical, core);
        have_physical = have_core = false;
    };
    each_pair(text, ':', [&](std::string_view key, std::string_view value, bool pair) {
        // A blank line, or one of blanks only, ends the current processor block.
        if (!pair && key.empty()) {
            end_block();
            return;
        }
        if (key == "model name" && info.model.empty()) info.model = std::string(value);
        if (key == "physical id") {
            physical = std::string(value);
            have_physical = true;
        }
        if (key == "core id") {
            core = std::string(value);
            have_core = true;
        }
    });
    // The last block need not end with a blank line.
    end_block();
    info.cores = static_cast<int>(cores.size());
    return info;
}

}  // namespace orvane::platform
