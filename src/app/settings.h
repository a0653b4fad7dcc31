#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace orvane::app {

enum class SettingType { kOnOff, kWholeNumber, kChoice, kText };

struct SettingChoice {
    std::string value;  // lower case
    std::string label;
};

// One setting: what it is called, where it is shown, what it may hold. Values are always text
// in their stored form: "on"/"off", a decimal number, a choice's value, or the text.
struct SettingDefinition {
    std::string key;   // lower case, dotted
    std::string page;  // empty: shown elsewhere or not at all
    std::string label;
    std::string description;
    SettingType type = SettingType::kText;
    std::string default_value;
    std::int64_t minimum = 0;  // whole numbers only
    std::int64_t maximum = 0;
    std::vector<SettingChoice> choices;  // one-of-a-list only
    std::string requires_key;            // an on/off setting that must be on for this to matter

    // "on or off", "1 to 8", "one of stacked, side_by_side, bottom_only", "one line of text".
    std::string expected_form() const;
};

// Every setting, in the order of the settings file and the settings pages.
std::vector<SettingDefinition> setting_definitions();

// The settings: defaults, stored values (from the file or set by the user) and values for this
// run only. Readers ask for the effective value whenever they need it.
class SettingsStore {
public:
    SettingsStore();
    explicit SettingsStore(std::vector<SettingDefinition> definitions);

    // Checks and stores a value for good; drops the key's value for this run.
    Result<void> set(std::string_view key, std::string_view value);
    // Checks the value the same way and keeps it for this run only.
    Result<void> set_for_run(std::string_view key, std::string_view value);
    // Forgets the stored and the run value, so the default is in force.
    Result<void> reset(std::string_view key);

    // The effective value: for this run, else stored, else the default; empty for an unknown key.
    const std::string& value(std::string_view key) const;
    // A whole-number setting's effective value.
    std::int64_t number(std::string_view key) const;
    bool is_on(std::string_view key) const;
    bool is_default(std::string_view key) const;
    bool is_for_run(std::string_view key) const;
    // The value kept in the settings file, if one was set.
    const std::string* stored_value(std::string_view key) const;

    // Each non-empty page name once, in definition order.
    std::vector<std::string> pages() const;

    // Reads the settings file; the messages are for the log, in line order. A missing file
    // is no error. On an error the store is left as it was.
    Result<std::vector<std::string>> read_file(const std::filesystem::path& path);
    // Reads the text of a settings file.
    std::vector<std::string> read_text(std::string_view text);
    // Writes every setting (stored value or default) and the unknown lines, through a ".new"
    // file that then replaces the old one.
    Result<void> write_file(const std::filesystem::path& path) const;
    // The text write_file writes.
    std::string file_text() const;

    const std::vector<SettingDefinition>& definitions() const { return definitions_; }
    const SettingDefinition* find(std::string_view key) const;
    const std::vector<std::string>& unknown_lines() const { return unknown_lines_; }
    // Grows whenever a change alters an effective value.
    std::uint64_t change_count() const { return change_count_; }

private:
    Result<std::size_t> checked(std::string_view key, std::string_view value,
                                std::string& stored_form) const;
    void count_change_if(std::size_t index, const std::string& before);

    std::vector<SettingDefinition> definitions_;
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const {
            return std::hash<std::string_view>{}(key);
        }
    };
    std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index_;
    std::vector<std::optional<std::string>> stored_;
    std::vector<std::optional<std::string>> for_run_;
    std::vector<std::string> unknown_lines_;
    std::uint64_t change_count_ = 0;
};

// A value as checked against a definition: its stored form, or the error that refuses it.
Result<std::string> check_setting_value(const SettingDefinition& definition,
                                        std::string_view value);

}  // namespace orvane::app
