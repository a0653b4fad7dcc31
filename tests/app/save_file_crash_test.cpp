// A save file must survive the program being killed at any moment: a child process writes the
// save again and again and is killed at random; the file must then hold either what it held
// before or one of the child's saves, whole, and the backup what was there before the child.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/save_file.h"
#include "base/text.h"
#include "platform/platform.h"
#include "support/run_program.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<u8>;

// Contents that carry their own seed in the first 8 bytes, so that a file can be checked for
// being one whole save without knowing which one it is.
Bytes contents_for(u64 seed) {
    Bytes bytes(nds::SaveMemory::size);
    write_le64(bytes.data(), seed);
    u64 state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 8; i < bytes.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] = static_cast<u8>(state);
    }
    return bytes;
}

std::optional<Bytes> read_if_there(const fs::path& path) {
    if (!fs::exists(path)) return std::nullopt;
    const std::string text = testing::read_whole_file(path);
    return Bytes(text.begin(), text.end());
}

bool is_whole_save(const Bytes& bytes) {
    return bytes.size() == nds::SaveMemory::size && bytes == contents_for(read_le64(bytes.data()));
}

constexpr u64 seed_of(u64 run, u64 write) {
    return run << 32 | write;
}

// The child: loads the save and writes new contents to it as fast as it can, telling the
// parent after each completed write.
[[noreturn]] void keep_saving(const fs::path& path, u64 run, const std::function<bool()>& tell) {
    nds::SaveMemory chip;
    SaveFile save(chip, path);
    if (!save.load()) std::_Exit(2);
    for (u64 write = 1; write <= 10000; ++write) {
        const Bytes next = contents_for(seed_of(run, write));
        for (u32 page = 0; page < nds::SaveMemory::size; page += nds::SaveMemory::page_size)
            chip.write_page(page, next.data() + page, nds::SaveMemory::page_size);
        if (!save.flush()) std::_Exit(3);
        if (!tell()) std::_Exit(4);
    }
    std::_Exit(0);
}

#ifdef _WIN32
// On Windows the child is a new run of this test program, told by its environment to write
// (before the tests start); it tells of each write by a byte added to a file.
const bool kWriterChild = [] {
    auto run = platform::environment("ORVANE_SAVE_WRITER_RUN");
    if (!run) return false;
    std::FILE* progress = ::_wfopen(
        path_from_utf8(*platform::environment("ORVANE_SAVE_WRITER_PROGRESS")).c_str(), L"ab");
    if (!progress) std::_Exit(5);
    keep_saving(path_from_utf8(*platform::environment("ORVANE_SAVE_WRITER_SAVE")),
                std::stoull(*run),
                [&] { return std::fputc(1, progress) != EOF && std::fflush(progress) == 0; });
}();

class Writer {
public:
    Writer(const fs::path& save, u64 run, const fs::path& folder)
        : progress_(folder / ("progress-" + std::to_string(run))) {
        started_ =
            testing::start_program(path_to_utf8(*platform::program_path()), {},
                                   {{"ORVANE_SAVE_WRITER_RUN", std::to_string(run)},
                                    {"ORVANE_SAVE_WRITER_SAVE", path_to_utf8(save)},
                                    {"ORVANE_SAVE_WRITER_PROGRESS", path_to_utf8(progress_)}});
    }
    // Waits until the child told of `count` completed writes in all.
    bool wait_for_writes(int count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        std::error_code ignored;
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(progress_, ignored) &&
                fs::file_size(progress_, ignored) >= static_cast<std::uintmax_t>(count))
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    // Kills the child; answers whether it was still running (it ends with status 1 then).
    bool kill() {
        testing::end_program(started_);
        return testing::finish_program(started_).status == 1;
    }

private:
    fs::path progress_;
    testing::StartedProgram started_;
};
constexpr u64 kRuns = 30;  // each starts a program, which is slow under Wine
#else
class Writer {
public:
    Writer(const fs::path& save, u64 run, const fs::path&) {
        if (::pipe(pipe_ends_) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(pipe_ends_[0]);
            keep_saving(save, run, [this] {
                const char done = 1;
                return ::write(pipe_ends_[1], &done, 1) == 1;
            });
        }
        ::close(pipe_ends_[1]);
    }
    bool wait_for_writes(int count) {
        if (child_ <= 0) return false;
        for (; written_ < count; ++written_) {
            char done;
            if (::read(pipe_ends_[0], &done, 1) != 1) return false;
        }
        return true;
    }
    bool kill() {
        if (child_ <= 0) return false;
        ::kill(child_, SIGKILL);
        int status = 0;
        ::waitpid(child_, &status, 0);
        ::close(pipe_ends_[0]);
        return WIFSIGNALED(status);
    }

private:
    int pipe_ends_[2] = {-1, -1};
    pid_t child_ = -1;
    int written_ = 0;
};
constexpr u64 kRuns = 100;
#endif

// How long one write of the save takes here, so that kills fall inside writes.
std::chrono::microseconds time_of_one_write() {
    testing::ScratchFolder folder("save-timing");
    nds::SaveMemory chip;
    SaveFile save(chip, folder.path() / "timing.sav");
    EXPECT_TRUE(save.load());
    const auto start = std::chrono::steady_clock::now();
    constexpr int writes = 8;
    for (int i = 0; i < writes; ++i) {
        chip.erase_sector(0);
        EXPECT_TRUE(save.flush());
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start) /
           writes;
}

TEST(SaveFileCrashSafety, NoSaveIsLostWhenTheWriterIsKilledAtAnyMoment) {
    testing::ScratchFolder folder("save-crash");
    const fs::path path = folder.path() / "saves" / "QV7E.sav";
    const fs::path backup = folder.path() / "saves" / "QV7E.sav.backup";
    fs::create_directories(path.parent_path());
    {
        const Bytes first = contents_for(seed_of(0, 0));
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(first.data()), first.size());
    }

    const auto write_time = time_of_one_write();
    std::mt19937 random(12345);
    int runs_with_new_saves = 0;
    for (u64 run = 1; run <= kRuns; ++run) {
        const Bytes before = *read_if_there(path);
        const std::optional<Bytes> backup_before = read_if_there(backup);

        Writer writer(path, run, folder.path());
        // Let the child finish 0 to 3 writes, then kill it somewhere inside one of the next.
        const int writes_to_wait_for = static_cast<int>(random() % 4);
        ASSERT_TRUE(writer.wait_for_writes(writes_to_wait_for))
            << "the child stopped writing in run " << run;
        std::uniform_int_distribution<long> delay(0, 2 * write_time.count());
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ASSERT_TRUE(writer.kill()) << "the child ended by itself in run " << run;

        const std::optional<Bytes> after = read_if_there(path);
        ASSERT_TRUE(after) << "the save is gone after run " << run;
        ASSERT_TRUE(is_whole_save(*after)) << "the save is damaged after run " << run;
        const std::optional<Bytes> backup_after = read_if_there(backup);
        if (*after != before) {
            ++runs_with_new_saves;
            ASSERT_EQ(read_le64(after->data()) >> 32, run) << "a save from nowhere in run " << run;
            ASSERT_TRUE(backup_after && *backup_after == before)
                << "the backup does not hold the save from before run " << run;
        } else {
            ASSERT_TRUE(backup_after == backup_before || (backup_after && *backup_after == before))
                << "the backup changed to something else in run " << run;
        }
    }
    std::printf("runs that wrote a new save before they were killed: %d of %d\n",
                runs_with_new_saves, static_cast<int>(kRuns));
}

}  // namespace
}  // namespace orvane::app
