#include "app/save_file.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/log.h"
#include "base/text.h"
#include "platform/files.h"

namespace orvane::app {

namespace fs = std::filesystem;

namespace {

std::string system_message(int error_number) {
    return std::generic_category().message(error_number);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The system's description of the last failure, for operations that do not always say.
std::string last_system_message() {
    return system_message(errno != 0 ? errno : EIO);
}

// The whole file; the error is the system's description of what failed.
Result<std::vector<u8>> read_file(const fs::path& path) {
    // Streams open folders without complaint on some systems and then read nothing.
    std::error_code ignored;
    if (fs::is_directory(path, ignored)) return error(system_message(EISDIR));
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return error(last_system_message());
    std::vector<u8> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return error(last_system_message());
    return bytes;
}

// Creates the file (replacing one that is there) and writes the bytes through to the disk, so
// that a rename after it cannot put an incomplete file in place, even when the system fails.
Result<> write_file_through(const fs::path& path, std::span<const u8> bytes) {
    errno = 0;
    File file(platform::open_shared_for_reading(path));
    if (!file) return error(last_system_message());
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
        !platform::flush_to_disk(file.get()))
        return error(last_system_message());
    if (std::fclose(file.release()) != 0) return error(last_system_message());
    return {};
}

fs::path with_suffix(const fs::path& path, const char* suffix) {
    fs::path result = path;
    result += suffix;
    return result;
}

// What is at the path when something other than a file is there, as "it is ..."; nothing for a
// file or for no entry at all.
std::optional<std::string> not_a_file(const fs::path& path) {
    std::error_code ignored;
    switch (fs::status(path, ignored).type()) {
        case fs::file_type::regular:
        case fs::file_type::not_found:
        case fs::file_type::none:
            return std::nullopt;
        case fs::file_type::directory:
            return "it is a folder";
        case fs::file_type::block:
        case fs::file_type::character:
            return "it is a device";
        case fs::file_type::fifo:
            return "it is a named pipe";
        case fs::file_type::socket:
            return "it is a socket";
        default:
            return "it is not a file";
    }
}

// The file a save path stands for: symbolic links are followed to the last one's target, which
// may not exist yet. Writing there keeps the links, and whatever keeps the target (a synced
// folder, say) sees the new save.
fs::path followed(const fs::path& path) {
    constexpr int kMostLinks = 40;
    fs::path at = path;
    for (int links = 0; links < kMostLinks; ++links) {
        std::error_code failure;
        if (!fs::is_symlink(fs::symlink_status(at, failure)) || failure) break;
        const fs::path target = fs::read_symlink(at, failure);
        if (failure) break;
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    return at;
}

}  // namespace

SaveFile::SaveFile(nds::SaveMemory& chip, fs::path path)
    : chip_(chip),
      path_(std::move(path)),
      new_path_(with_suffix(path_, ".new")),
      backup_path_(with_suffix(path_, ".backup")) {}

fs::path SaveFile::path_in(const fs::path& user_data_folder, std::string_view game_code) {
    return user_data_folder / "saves" / path_from_utf8(std::string(game_code) + ".sav");
}

Result<> SaveFile::load() {
    saved_count_ = seen_count_ = chip_.change_count();
    quiet_frames_ = 0;
    const std::string name = path_to_utf8(path_);

    std::error_code failure;
    const fs::file_status status = fs::status(path_, failure);
    if (status.type() == fs::file_type::not_found) return {};
    if (failure) {
        saving_allowed_ = false;
        return error("cannot look for the save file " + name + ": " + failure.message());
    }

    if (auto kind = not_a_file(path_)) {
        saving_allowed_ = false;
        return error("the save file " + name + " is not a save of this game: " + *kind);
    }
    const std::uintmax_t size = fs::file_size(path_, failure);
    if (failure || size != nds::SaveMemory::size) {
        saving_allowed_ = false;
        const std::string held = failure ? "an unknown number of" : std::to_string(size);
        return error("the save file " + name + " is not a save of this game: it holds " + held +
                     " bytes, not " + std::to_string(nds::SaveMemory::size));
    }

    auto bytes = read_file(path_);
    if (!bytes || bytes->size() < nds::SaveMemory::size) {
        saving_allowed_ = false;
        return error("cannot read the save file " + name);
    }
    // The file may have grown since its size was looked up; the chip takes its first bytes.
    bytes->resize(nds::SaveMemory::size);
    return chip_.load(*bytes);
}

Result<> SaveFile::save_when_idle() {
    const u64 count = chip_.change_count();
    // A game that writes more often than the quiet frames would never be saved before a crash.
    if (count != saved_count_ && ++unsaved_frames_ >= longest_unsaved_frames) {
        seen_count_ = count;
        return write();
    }
    if (count != seen_count_) {
        seen_count_ = count;
        quiet_frames_ = 0;
        return {};
    }
    if (count != saved_count_ && ++quiet_frames_ >= quiet_frames_before_writing) return write();
    return {};
}

Result<> SaveFile::flush() {
    seen_count_ = chip_.change_count();
    if (seen_count_ != saved_count_) return write();
    return {};
}

Result<> SaveFile::write() {
    // Counted as saved even when the write fails, so that it is tried again only after the
    // game writes again.
    saved_count_ = chip_.change_count();
    quiet_frames_ = 0;
    unsaved_frames_ = 0;
    if (!saving_allowed_) return {};

    const fs::path target = followed(path_);
    const fs::path fresh = target == path_ ? new_path_ : with_suffix(target, ".new");
    const std::string name = path_to_utf8(target);
    std::error_code ignored;
    fs::create_directories(target.parent_path(), ignored);

    // Checked first: the copy goes through the ".new" file too, and would take the blame.
    for (const fs::path& used : {new_path_, fresh}) {
        if (auto kind = not_a_file(used))
            return error("cannot write the save file " + path_to_utf8(used) + ": " + *kind);
    }
    if (auto kind = not_a_file(target))
        return error("cannot replace the save file " + name + ": " + *kind);

    if (!copy_kept_) {
        if (auto kept = keep_copy(); !kept) return kept;
        copy_kept_ = true;
    }

    if (!write_file_through(fresh, chip_.contents())) {
        fs::remove(fresh, ignored);
        return error("cannot write the save file " + name + ".new");
    }
    std::error_code failure;
    fs::rename(fresh, target, failure);
    if (failure) {
        fs::remove(fresh, ignored);
        return error("cannot replace the save file " + name + ": " + failure.message());
    }
    ++times_written_;
    return {};
}

Result<> SaveFile::keep_copy() {
    auto fail = [&](const std::string& system) {
        return error("cannot keep a copy of the save file as " + path_to_utf8(path_) +
                     ".backup: " + system);
    };
    std::error_code failure;
    const fs::file_status status = fs::status(path_, failure);
    if (status.type() == fs::file_type::not_found) return {};  // nothing to keep yet
    if (failure) return fail(failure.message());
    if (auto kind = not_a_file(backup_path_)) return fail(*kind);

    // The copy goes through the new file and a rename too, so that a crash while copying
    // cannot leave a damaged backup in place of a good one.
    auto bytes = read_file(path_);
    if (!bytes) return fail(bytes.error());
    std::error_code ignored;
    if (auto written = write_file_through(new_path_, *bytes); !written) {
        fs::remove(new_path_, ignored);
        return fail(written.error());
    }
    fs::rename(new_path_, backup_path_, failure);
    if (failure) {
        fs::remove(new_path_, ignored);
        return fail(failure.message());
    }
    return {};
}

RunSave::RunSave(nds::SaveMemory& chip, const fs::path& user_data_folder,
                 std::string_view game_code, bool from_rom_image, ErrorNotice notice)
    : notice_(std::move(notice)) {
    if (!from_rom_image || user_data_folder.empty()) {
        log_info("game", "no save is kept for this run");
        return;
    }
    file_ = std::make_unique<SaveFile>(chip, SaveFile::path_in(user_data_folder, game_code));
    if (auto loaded = file_->load(); !loaded) {
        log_warning("game", loaded.error() + "; nothing of this run will be saved");
        if (notice_)
            notice_(loaded.error() +
                    ".\n\nThe game starts without it, and nothing of this run will be saved. The "
                    "file is left as it is.");
        return;
    }
    log_info("game", "the save is kept in " + path_to_utf8(file_->path()));
}

void RunSave::end_of_frame() {
    if (!file_) return;
    if (auto saved = file_->save_when_idle(); !saved) log_warning("game", saved.error());
}

void RunSave::end_of_run() {
    if (!file_) return;
    if (auto saved = file_->flush(); !saved) {
        log_warning("game", saved.error());
        if (notice_) notice_("The game's save could not be written: " + saved.error());
    }
    log_printf(LogLevel::kInfo, "game", "the save file was written %llu times",
               static_cast<unsigned long long>(file_->times_written()));
}

}  // namespace orvane::app
