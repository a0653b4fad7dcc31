#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/build_runner_programs.h"
#include "platform/process.h"

namespace orvane::app {

// Choosing the ROM: the desktop's own file dialog (zenity or kdialog) run as a polled child
// where one is on the PATH, else a list of folders and .nds files drawn by the launcher.
class RomFileDialog {
public:
    // The dialog's answer while it is open: a path once chosen, an error when it failed.
    struct Answer {
        std::optional<std::string> path;
        std::optional<std::string> error;
    };

    // Opens the dialog at the folder of `near` (or the current folder).
    void open(const std::filesystem::path& near);
    bool is_open() const { return open_; }
    // Polls the desktop dialog and draws the launcher's own; an answer ends the dialog.
    std::optional<Answer> poll_and_draw(float scale);

private:
    void list(const std::filesystem::path& folder);

    bool open_ = false;
    platform::ChildProcess desktop_;
    OutputLines reader_;
    std::vector<std::string> said_;
    std::filesystem::path folder_;
    std::vector<std::filesystem::path> entries_;
    std::string list_error_;
};

// The desktop file dialog's command for .nds files, when a known one is on the PATH.
std::optional<std::vector<std::string>> desktop_file_dialog(const std::filesystem::path& start);

}  // namespace orvane::app
