/*
 * Lets the user pick a .nds file, either through the desktop's own dialog program or through a
 * modal list drawn by the launcher. The desktop dialog runs as a child process that is polled each
 * frame; the modal list shows folders and .nds files. open chooses the start folder and which of
 * the two ways is used. poll_and_draw must then be called every frame until it returns an answer,
 * which closes the dialog. Both ways answer with a path, with an empty answer on cancel, or with
 * an error when a desktop dialog ended badly.
 */
#include "app/launcher_file_dialog.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>

#include "app/control_places.h"
#include "base/text.h"

namespace orvane::app {
namespace {

bool is_rom_name(const std::filesystem::path& path) {
    std::string extension = path_to_utf8(path.extension());
    // The extension is compared without case, so "game.NDS" is listed too.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".nds";
}

#ifndef _WIN32
// A tool on the PATH: system_tool gives back the bare name when there is none.
std::optional<std::string> on_path(const char* name) {
    std::string found = system_tool(name);
    // Getting the bare name back means the tool was not found, so the bare name is never returned
    // as if it were a path.
    if (found == name) return std::nullopt;
    return found;
}
#endif

}  // namespace

std::optional<std::vector<std::string>> desktop_file_dialog(const std::filesystem::path& start) {
#ifdef _WIN32
    (void)start;
    // On Windows there is never a desktop dialog, so the launcher's own list is always drawn.
    return std::nullopt;
#else
    std::string folder = path_to_utf8(start) + "/";
    // zenity is tried before kdialog, and the first one found on the PATH is used.
    if (auto zenity = on_path("zenity"))
        return std::vector<std::string>{*zenity, "--file-selection", "--title=Choose your ROM",
                                        "--filename=" + folder,
                                        "--file-filter=Nintendo DS ROM | *.nds"};
    if (auto kdialog = on_path("kdialog"))
        return std::vector<std::string>{*kdialog, "--getopenfilename", folder,
                                        "Nintendo DS ROM (*.nds)"};
    return std::nullopt;
#endif
}

void RomFileDialog::open(const std::filesystem::path& near) {
    // A second open while the dialog is showing does nothing, so a running desktop dialog is never
    // started twice.
    if (open_) return;
    std::filesystem::path start = near.has_parent_path() ? near.parent_path() : near;
    std::error_code ignored;
    // A missing start, or one that is not a folder, falls back to the current folder.
    if (start.empty() || !std::filesystem::is_directory(start, ignored)) {
        start = std::filesystem::current_path(ignored);
    }
    open_ = true;
    said_.clear();
    // Output from any earlier desktop dialog is dropped before this one starts.
    reader_ = OutputLines();
    if (auto words = desktop_file_dialog(start)) {
        auto child = start_process(*words, false);
        // When the child cannot be started, the launcher's own list is shown instead.
        if (child) {
            desktop_ = std::move(*child);
            return;
        }
    }
    list(start);
}

void RomFileDialog::list(const std::filesystem::path& folder) {
    folder_ = folder;
    entries_.clear();
    list_error_.clear();
    std::error_code failure;
    std::vector<std::filesystem::path> folders, roms;
    // Iteration stops at the first error. The entries read so far are still listed, and the error
    // is shown above them.
    for (std::filesystem::directory_iterator it(folder, failure), end; !failure && it != end;
         it.increment(failure)) {
        std::error_code ignored;
        // An entry whose kind cannot be read counts as not a folder, and is listed only if its
        // name ends in .nds.
        if (it->is_directory(ignored))
            folders.push_back(it->path());
        else if (is_rom_name(it->path()))
            roms.push_back(it->path());
    }
    if (failure) list_error_ = failure.message();
    std::sort(folders.begin(), folders.end());
    std::sort(roms.begin(), roms.end());
    // Folders come first, then ROMs, and each group is sorted by path.
    entries_ = std::move(folders);
    entries_.insert(entries_.end(), roms.begin(), roms.end());
}

std::optional<RomFileDialog::Answer> RomFileDialog::poll_and_draw(float scale) {
    if (!open_) return std::nullopt;
    if (desktop_.is_started()) {
        reader_.read(desktop_, said_);
        auto status = desktop_.exit_status();
        // No exit status yet means the child still runs, so this frame has no answer.
        if (!status) return std::nullopt;
        // Output is read once more after the exit, to catch what was written just before it, and
        // then the reading is ended.
        reader_.read(desktop_, said_);
        reader_.finish(said_);
        desktop_ = platform::ChildProcess();
        open_ = false;
        // Both dialogs end with 1 when cancelled, and say nothing.
        if (*status == 0 && !said_.empty() && !said_.front().empty())
            return Answer{said_.front(), std::nullopt};
        if (*status == 1) return Answer{};
        return Answer{std::nullopt, "it ended with status " + std::to_string(*status)};
    }

    std::optional<Answer> answer;
    // The popup is opened every frame while the list is shown; opening a popup that is already
    // open does nothing.
    ImGui::OpenPopup("Choose your ROM");
    ImVec2 size = ImGui::GetMainViewport()->WorkSize;
    ImGui::SetNextWindowSize(ImVec2(size.x * 0.8f, size.y * 0.8f));
    ImGui::SetNextWindowPos(ImVec2(size.x * 0.5f, size.y * 0.5f), 0, ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopupModal("Choose your ROM", nullptr, ImGuiWindowFlags_NoResize)) {
        ImGui::TextWrapped("%s", path_to_utf8(folder_).c_str());
        if (!list_error_.empty())
            ImGui::TextWrapped("This folder cannot be read: %s", list_error_.c_str());
        std::optional<std::filesystem::path> go;
        // The list leaves one and a half frame heights at the bottom for the Cancel button.
        ImGui::BeginChild("entries", ImVec2(0, -ImGui::GetFrameHeightWithSpacing() * 1.5f), true);
        // At a root the parent is the path itself, so no ".." entry is offered there.
        if (folder_.has_parent_path() && folder_.parent_path() != folder_ &&
            ImGui::Selectable(".. (the folder above)"))
            go = folder_.parent_path();
        for (const auto& entry : entries_) {
            std::error_code ignored;
            bool is_folder = std::filesystem::is_directory(entry, ignored);
            std::string label = path_to_utf8(entry.filename()) + (is_folder ? "/" : "");
            const bool chosen = ImGui::Selectable(label.c_str());
            note_control(label);
            if (chosen) {
                if (is_folder)
                    go = entry;
                else
                    answer = Answer{path_to_utf8(entry), std::nullopt};
            }
        }
        ImGui::EndChild();
        // Cancel gives an answer with neither a path nor an error, the same as the desktop
        // dialogs' status 1.
        if (ImGui::Button("Cancel", ImVec2(120 * scale, 0))) answer = Answer{};
        note_control("Cancel");
        if (answer) {
            open_ = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
        // Moving to another folder waits until after the loop over entries_ and the popup's end,
        // because list replaces entries_.
        if (go) list(*go);
    }
    return answer;
}

}  // namespace orvane::app
