#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "nds/save_memory.h"

namespace orvane::app {

// The game's save on the user's disk: exactly the chip's 262,144 bytes. The file is never
// written in place; it is written to "<save>.new" and moved over the old one, and the first
// write of a run keeps the file as it was in "<save>.backup". A save that is a symbolic link is
// written through it: the new file goes beside the link's target and replaces that.
class SaveFile {
public:
    // Frames the game must leave the chip alone after writing before the file is written.
    static constexpr u32 quiet_frames_before_writing = 60;
    // Frames a change may wait for the file however often the game writes: five seconds of
    // console time (5 x 33,513,982 / 560,190, rounded down).
    static constexpr u32 longest_unsaved_frames = 299;

    SaveFile(nds::SaveMemory& chip, std::filesystem::path path);

    // The save of the game with this four-letter code in the user data folder.
    static std::filesystem::path path_in(const std::filesystem::path& user_data_folder,
                                         std::string_view game_code);

    // Before the console boots. A file that is not there leaves the chip erased; one that
    // cannot be read or has another size is left as it is, and nothing of the run is saved.
    Result<> load();
    // Once a frame: writes the file when the game has written and then left the chip alone, or
    // when a change has waited the longest it may.
    Result<> save_when_idle();
    // When the run ends: writes what the game wrote since the last write.
    Result<> flush();

    u64 times_written() const { return times_written_; }
    bool saving_allowed() const { return saving_allowed_; }
    const std::filesystem::path& path() const { return path_; }

private:
    Result<> write();
    Result<> keep_copy();

    nds::SaveMemory& chip_;
    std::filesystem::path path_;
    std::filesystem::path new_path_;
    std::filesystem::path backup_path_;
    bool saving_allowed_ = true;
    bool copy_kept_ = false;
    u64 saved_count_ = 0;
    u64 seen_count_ = 0;
    u32 quiet_frames_ = 0;
    u32 unsaved_frames_ = 0;
    u64 times_written_ = 0;
};

// Shows an error to the user (standard error, the log and a message box).
using ErrorNotice = std::function<void(std::string_view text)>;

// The save's part in one run of the game, with the run's log lines: opened and loaded before
// the console boots, written between frames and a last time when the run ends. No save is
// kept for a game played from extracted code or without a user data folder.
class RunSave {
public:
    RunSave(nds::SaveMemory& chip, const std::filesystem::path& user_data_folder,
            std::string_view game_code, bool from_rom_image, ErrorNotice notice);

    void end_of_frame();
    void end_of_run();

    const SaveFile* file() const { return file_.get(); }

private:
    std::unique_ptr<SaveFile> file_;
    ErrorNotice notice_;
};

}  // namespace orvane::app
