// A save file must survive the program being killed at any moment: a child process writes the
// save again and again and is killed at random; the file must then hold either what it held
// before or one of the child's saves, whole, and the backup what was there before the child.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/save_file.h"
#include "support/run_program.h"
#endif

// The writer is a forked child killed with SIGKILL, which has no Windows form.
#ifndef _WIN32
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
// parent through the pipe after each completed write.
[[noreturn]] void keep_saving(const fs::path& path, u64 run, int progress) {
    nds::SaveMemory chip;
    SaveFile save(chip, path);
    if (!save.load()) ::_exit(2);
    for (u64 write = 1; write <= 10000; ++write) {
        const Bytes next = contents_for(seed_of(run, write));
        for (u32 page = 0; page < nds::SaveMemory::size; page += nds::SaveMemory::page_size)
            chip.write_page(page, next.data() + page, nds::SaveMemory::page_size);
        if (!save.flush()) ::_exit(3);
        const char done = 1;
        if (::write(progress, &done, 1) != 1) ::_exit(4);
    }
    ::_exit(0);
}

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
    for (u64 run = 1; run <= 100; ++run) {
        const Bytes before = *read_if_there(path);
        const std::optional<Bytes> backup_before = read_if_there(backup);

        int pipe_ends[2];
        ASSERT_EQ(::pipe(pipe_ends), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_ends[0]);
            keep_saving(path, run, pipe_ends[1]);
        }
        ::close(pipe_ends[1]);

        // Let the child finish 0 to 3 writes, then kill it somewhere inside one of the next.
        const int writes_to_wait_for = static_cast<int>(random() % 4);
        for (int i = 0; i < writes_to_wait_for; ++i) {
            char done;
            ASSERT_EQ(::read(pipe_ends[0], &done, 1), 1)
                << "the child stopped writing in run " << run;
        }
        std::uniform_int_distribution<long> delay(0, 2 * write_time.count());
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(pipe_ends[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself in run " << run;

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
    std::printf("runs that wrote a new save before they were killed: %d of 100\n",
                runs_with_new_saves);
}

}  // namespace
}  // namespace orvane::app
#endif
