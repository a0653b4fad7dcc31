#include "app/app.h"

#include "app/log.h"

namespace orvane::app {
namespace {

// What a change may touch: the effective value, which is logged, and the stored value, which
// is kept in the file.
struct SettingState {
    std::string effective;
    std::optional<std::string> stored;
};

SettingState state_of(const SettingsStore& settings, std::string_view key) {
    const std::string* stored = settings.stored_value(key);
    return {settings.value(key), stored ? std::optional<std::string>(*stored) : std::nullopt};
}

// Logs a changed effective value; answers whether the file's text changed.
bool note_change(const SettingsStore& settings, std::string_view key, const SettingState& before) {
    SettingState after = state_of(settings, key);
    if (after.effective != before.effective)
        log_info("settings", std::string(key) + " = " + after.effective);
    return after.stored != before.stored;
}

}  // namespace

Result<void> App::change_setting(std::string_view key, std::string_view value) {
    SettingState before = state_of(settings, key);
    auto result = settings.set(key, value);
    if (!result) {
        log_warning("settings", result.error());
        return result;
    }
    if (note_change(settings, key, before)) keep_settings();
    return {};
}

void App::reset_settings(const std::vector<std::string>& keys) {
    bool changed = false;
    for (const std::string& key : keys) {
        SettingState before = state_of(settings, key);
        auto result = settings.reset(key);
        if (!result) {
            log_warning("settings", result.error());
            continue;
        }
        changed |= note_change(settings, key, before);
    }
    if (changed) keep_settings();
}

void App::keep_settings() {
    if (settings_path.empty()) return;
    auto written = settings.write_file(settings_path);
    if (!written) log_warning("settings", written.error());
}

}  // namespace orvane::app
