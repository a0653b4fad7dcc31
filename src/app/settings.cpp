/*
 * Checks, keeps and saves the program's settings. Each definition's key leads through index_ to
 * one slot in stored_ and one in for_run_, and value() takes the run value first, then the stored
 * one, then the default. Values from the user or the file pass through check_setting_value, which
 * turns them into one stored form before set or set_for_run keep them; every change compares the
 * effective value before and after to move change_count_. read_file bounds the file's size and
 * hands its text to read_text, which parses "key = value" lines and keeps unknown ones. file_text
 * writes these back, and write_file writes through a ".new" file that is then renamed over the old
 * one.
 */
#include "app/settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "base/text.h"
#include "platform/files.h"

namespace orvane::app {
namespace {

// A settings file larger than this is refused outright, before and after reading.
constexpr std::uintmax_t kLargestFile = 1024 * 1024;
// Counted in UTF-8 characters by characters_in, not in bytes.
constexpr std::size_t kCommentWidth = 76;
// Eighteen digits keep the value below 10^18, well under the largest int64_t (about 9.2 x 10^18),
// so the loop in whole_number cannot overflow.
constexpr std::size_t kMostDigits = 18;

// Only space and tab count as blanks; other white space stays part of a value.
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Spaces and tabs at both ends, and carriage returns at the end.
std::string_view trim_value(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && (is_blank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// An optional sign, then 1 to 18 decimal digits and nothing else.
std::optional<std::int64_t> whole_number(std::string_view text) {
    // Worked: "-042" sets negative, leaves "042", gives 42 and returns -42; "+" alone leaves
    // nothing and is refused; "1.5" stops at the dot.
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // The digit count includes leading zeros, so nineteen zeros are refused even though their
    // value is 0.
    if (text.empty() || text.size() > kMostDigits) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "ç", two bytes, counts as
// one character.
std::size_t characters_in(std::string_view utf8) {
    std::size_t count = 0;
    for (char c : utf8) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

// "# " lines with the words packed greedily, at most 76 characters after the "# "; a longer
// word stands alone.
void add_comment(std::string& out, std::string_view text) {
    std::size_t width = 0;
    bool line_open = false;
    for (std::size_t start = 0; start < text.size();) {
        // Runs of spaces are skipped, so any number of spaces separates words; tabs and line
        // breaks stay inside a word.
        if (text[start] == ' ') {
            ++start;
            continue;
        }
        // find gives npos for the last word, and min brings that down to the text's end.
        std::size_t end = std::min(text.find(' ', start), text.size());
        std::string_view word = text.substr(start, end - start);
        start = end;
        std::size_t word_width = characters_in(word);
        // Worked: with 70 characters on the line, a word of 6 needs 70 + 1 + 6 = 77 > 76, so the
        // line is closed and the word starts the next one. A word is never split, so a word longer
        // than 76 stands alone.
        if (line_open && width + 1 + word_width > kCommentWidth) {
            out += '\n';
            line_open = false;
        }
        if (line_open) {
            out += ' ';
            ++width;
        } else {
            out += "# ";
            width = 0;
            line_open = true;
        }
        out += word;
        width += word_width;
    }
    // Text that is empty or all spaces writes nothing.
    if (line_open) out += '\n';
}

std::string system_reason(int error_number) {
    return std::generic_category().message(error_number);
}

}  // namespace

// Used both in refusals and in the file's comments, so its wording shows in both. A choice setting
// with no choices gives just "one of".
std::string SettingDefinition::expected_form() const {
    switch (type) {
        case SettingType::kOnOff:
            return "on or off";
        case SettingType::kWholeNumber:
            return std::to_string(minimum) + " to " + std::to_string(maximum);
        case SettingType::kChoice: {
            std::string form = "one of";
            for (std::size_t i = 0; i < choices.size(); ++i) {
                form += i == 0 ? " " : ", ";
                form += choices[i].value;
            }
            return form;
        }
        case SettingType::kText:
            break;
    }
    return "one line of text";
}

// Returns the value in stored form. Every refusal quotes the trimmed value and the expected form,
// as in "Window size: \"9\" is not 1 to 8".
Result<std::string> check_setting_value(const SettingDefinition& definition,
                                        std::string_view value) {
    std::string_view trimmed = trim_value(value);
    auto refuse = [&] {
        return error(definition.label + ": \"" + std::string(trimmed) + "\" is not " +
                     definition.expected_form());
    };
    switch (definition.type) {
        case SettingType::kOnOff: {
            // Matched without regard to ASCII case, and stored only as "on" or "off", which is
            // what is_on compares with.
            std::string lowered = ascii_lower(trimmed);
            if (lowered == "on" || lowered == "yes" || lowered == "true" || lowered == "1")
                return std::string("on");
            if (lowered == "off" || lowered == "no" || lowered == "false" || lowered == "0")
                return std::string("off");
            return refuse();
        }
        case SettingType::kWholeNumber: {
            // Worked for a range of 1 to 8: " +3 " becomes "3", while "09" parses to 9 and is
            // refused; leading zeros and a plus sign never reach the stored form.
            auto number = whole_number(trimmed);
            if (!number || *number < definition.minimum || *number > definition.maximum)
                return refuse();
            return std::to_string(*number);
        }
        case SettingType::kChoice: {
            // The input is lowered and compared exactly, so a choice value holds only if written
            // in lower case; the lowered form is what is stored.
            std::string lowered = ascii_lower(trimmed);
            for (const SettingChoice& choice : definition.choices) {
                if (choice.value == lowered) return lowered;
            }
            return refuse();
        }
        case SettingType::kText:
            // The explicit length of 3 makes the NUL part of the set; without it the view would
            // end at the NUL. The file is line-based, so these characters would break it.
            if (trimmed.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos)
                return refuse();
            return std::string(trimmed);
    }
    // Reached only for a type value outside the enum.
    return refuse();
}

SettingsStore::SettingsStore() : SettingsStore(setting_definitions()) {}

// Members are initialised in declaration order, and definitions_ comes first, so its size is
// already known when the two slot vectors are made, each slot empty. If two definitions share a
// key, emplace keeps the first one's index.
SettingsStore::SettingsStore(std::vector<SettingDefinition> definitions)
    : definitions_(std::move(definitions)),
      stored_(definitions_.size()),
      for_run_(definitions_.size()) {
    for (std::size_t i = 0; i < definitions_.size(); ++i) index_.emplace(definitions_[i].key, i);
}

// KeyHash is transparent and equal_to<> is used, so a string_view is looked up without building a
// string. Matching is exact; read_text lowers keys before calling this.
const SettingDefinition* SettingsStore::find(std::string_view key) const {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &definitions_[found->second];
}

// The stored form goes to stored_form only on success; the index comes from the definition's place
// in definitions_.
Result<std::size_t> SettingsStore::checked(std::string_view key, std::string_view value,
                                           std::string& stored_form) const {
    const SettingDefinition* definition = find(key);
    if (!definition) return error("there is no setting " + std::string(key));
    auto checked_value = check_setting_value(*definition, value);
    if (!checked_value) return std::move(checked_value).take_error();
    stored_form = std::move(*checked_value);
    return static_cast<std::size_t>(definition - definitions_.data());
}

// Setting a value equal to the effective one leaves the count alone, as does a stored change
// hidden by a run value.
void SettingsStore::count_change_if(std::size_t index, const std::string& before) {
    if (value(definitions_[index].key) != before) ++change_count_;
}

Result<void> SettingsStore::set(std::string_view key, std::string_view value_text) {
    std::string stored_form;
    auto index = checked(key, value_text, stored_form);
    if (!index) return std::move(index).take_error();
    // Copied rather than referenced, as value() returns a reference into the slot that the next
    // line replaces.
    std::string before = value(key);
    stored_[*index] = std::move(stored_form);
    // A stored value ends any run value for the key, so the new value takes effect at once.
    for_run_[*index].reset();
    count_change_if(*index, before);
    return {};
}

Result<void> SettingsStore::set_for_run(std::string_view key, std::string_view value_text) {
    std::string stored_form;
    auto index = checked(key, value_text, stored_form);
    if (!index) return std::move(index).take_error();
    std::string before = value(key);
    for_run_[*index] = std::move(stored_form);
    count_change_if(*index, before);
    return {};
}

Result<void> SettingsStore::reset(std::string_view key) {
    const SettingDefinition* definition = find(key);
    if (!definition) return error("there is no setting " + std::string(key));
    auto index = static_cast<std::size_t>(definition - definitions_.data());
    std::string before = value(key);
    stored_[index].reset();
    for_run_[index].reset();
    count_change_if(index, before);
    return {};
}

// kNone is static so that the returned reference stays valid after the call. Any returned
// reference holds only until its slot is next changed.
const std::string& SettingsStore::value(std::string_view key) const {
    static const std::string kNone;
    const SettingDefinition* definition = find(key);
    if (!definition) return kNone;
    auto index = static_cast<std::size_t>(definition - definitions_.data());
    if (for_run_[index]) return *for_run_[index];
    if (stored_[index]) return *stored_[index];
    return definition->default_value;
}

// Gives 0 for an unknown key and for any value that whole_number refuses.
std::int64_t SettingsStore::number(std::string_view key) const {
    return whole_number(value(key)).value_or(0);
}

bool SettingsStore::is_on(std::string_view key) const {
    return value(key) == "on";
}

// False for an unknown key. A stored or run value equal to the default also counts as the default.
bool SettingsStore::is_default(std::string_view key) const {
    const SettingDefinition* definition = find(key);
    return definition && value(key) == definition->default_value;
}

bool SettingsStore::is_for_run(std::string_view key) const {
    const SettingDefinition* definition = find(key);
    return definition && for_run_[static_cast<std::size_t>(definition - definitions_.data())];
}

// Ignores any run value; the pointer lasts until the key is next set or reset.
const std::string* SettingsStore::stored_value(std::string_view key) const {
    const SettingDefinition* definition = find(key);
    if (!definition) return nullptr;
    const auto& stored = stored_[static_cast<std::size_t>(definition - definitions_.data())];
    return stored ? &*stored : nullptr;
}

std::vector<std::string> SettingsStore::pages() const {
    std::vector<std::string> pages;
    for (const SettingDefinition& definition : definitions_) {
        if (definition.page.empty()) continue;
        if (std::find(pages.begin(), pages.end(), definition.page) == pages.end())
            pages.push_back(definition.page);
    }
    return pages;
}

// A missing file gives no messages and changes nothing. Errors from status or file_size are
// reported before any read.
Result<std::vector<std::string>> SettingsStore::read_file(const std::filesystem::path& path) {
    const std::string shown = path_to_utf8(path);
    std::error_code failure;
    auto status = std::filesystem::status(path, failure);
    if (status.type() == std::filesystem::file_type::not_found) return std::vector<std::string>{};
    // The size is asked only if status succeeded; a failure from either call is reported on the
    // next line.
    std::uintmax_t size = failure ? 0 : std::filesystem::file_size(path, failure);
    if (failure) return error("cannot read the settings file " + shown + ": " + failure.message());
    if (size > kLargestFile) return error("the settings file " + shown + " is too large");

    // Cleared so that an older errno is not reported as the reason this open fails.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return error("cannot read the settings file " + shown + ": " + system_reason(errno));
    // One byte more than allowed shows a file that grew since its size was taken.
    std::string text(kLargestFile + 1, '\0');
    // A file shorter than the buffer ends in end-of-file, which sets failbit but not badbit, so
    // only bad() counts as a failed read.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad())
        return error("cannot read the settings file " + shown + ": " + system_reason(errno));
    // gcount is the number of bytes read, so a 300-byte file leaves a text of 300.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kLargestFile) return error("the settings file " + shown + " is too large");
    return read_text(text);
}

// Values already set and absent from the text keep what they had; only the unknown lines are
// replaced.
std::vector<std::string> SettingsStore::read_text(std::string_view text) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    unknown_lines_.clear();

    std::vector<std::string> messages;
    std::size_t number = 0;
    // The <= lets a last line without a newline be read; text ending in a newline yields one more
    // empty line, which is skipped.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim_value(text.substr(start, end - start));
        start = end + 1;
        ++number;
        // Only a # at the start, after trimming, makes a comment; a # later on stays in the value.
        if (line.empty() || line[0] == '#') continue;

        std::string at_line = "line " + std::to_string(number) + ": ";
        // Split at the first '=', so a value may itself contain '='.
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            messages.push_back(at_line + "not \"key = value\": " + std::string(line));
            continue;
        }
        std::string key = ascii_lower(trim_value(line.substr(0, equals)));
        std::string_view value_text = trim_value(line.substr(equals + 1));
        const SettingDefinition* definition = find(key);
        if (!definition) {
            // Kept whole and trimmed as read, so file_text writes it back unchanged. An unknown
            // key gives no message.
            unknown_lines_.emplace_back(line);
            continue;
        }
        // A refused value leaves the key's slot as it was, and the message records the refusal
        // with its line number.
        auto result = set(key, value_text);
        if (!result) {
            messages.push_back(at_line + result.error() + "; " +
                               (definition->default_value.empty()
                                    ? std::string("it is left empty")
                                    : "the default, " + definition->default_value + ", is kept"));
        }
    }
    return messages;
}

// Run values are never written: each line holds the stored value or the default.
std::string SettingsStore::file_text() const {
    std::string out;
    out.reserve(256 * definitions_.size());
    add_comment(out,
                "Orvane's settings, as chosen in the program. The file may be edited while the "
                "program is not running: a line \"key = value\" for each setting; lines that "
                "start with # are comments.");
    for (std::size_t i = 0; i < definitions_.size(); ++i) {
        const SettingDefinition& definition = definitions_[i];
        out += '\n';
        std::string about = definition.page.empty() ? "" : definition.page + ", ";
        add_comment(out, about + definition.label + ": " + definition.description);
        std::string form = definition.expected_form();
        // expected_form never returns an empty string, so form[0] exists; "on or off" becomes "On
        // or off".
        form[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(form[0])));
        add_comment(
            out, form + ". Default: " +
                     (definition.default_value.empty() ? "none" : definition.default_value) + ".");
        out +=
            definition.key + " = " + (stored_[i] ? *stored_[i] : definition.default_value) + "\n";
    }
    if (!unknown_lines_.empty()) {
        out += '\n';
        add_comment(out, "Not known to this version of Orvane, kept as they were:");
        for (const std::string& line : unknown_lines_) out += line + "\n";
    }
    return out;
}

// Errors while creating directories are ignored, since a failed open that follows is reported
// anyway.
Result<void> SettingsStore::write_file(const std::filesystem::path& path) const {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);

    std::filesystem::path new_path = path;
    new_path += ".new";
    std::string text = file_text();
    std::FILE* file = platform::open_shared_for_reading(new_path);
    // Short-circuit order: fwrite only on an opened file, the flush only after a full write.
    bool written = file && std::fwrite(text.data(), 1, text.size(), file) == text.size() &&
                   platform::flush_to_disk(file);
    // Closed whenever it was opened, even after a failed write; a failed close also fails the
    // write, as buffered data may be lost.
    if (file && std::fclose(file) != 0) written = false;
    if (!written) return error("cannot write the settings file " + path_to_utf8(new_path));

    std::error_code failure;
    // The old file is replaced only here, after the new text has been written in full and flushed.
    std::filesystem::rename(new_path, path, failure);
    if (failure)
        return error("cannot replace the settings file " + path_to_utf8(path) + ": " +
                     failure.message());
    return {};
}

}  // namespace orvane::app
