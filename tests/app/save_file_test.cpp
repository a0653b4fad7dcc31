/*
 * Tests SaveFile, which keeps an nds::SaveMemory chip in a file in the saves folder, and RunSave,
 * which runs it for one game run with log lines and user notices. The fixture gives each test a
 * scratch folder and a fresh chip. A test has the game write bytes to the chip, then calls
 * save_when_idle once per frame or flush directly. It then checks the save file, its ".backup" and
 * ".new" neighbours, the error texts and times_written. Each SaveFile test calls load before any
 * other call on the save.
 */
#include "app/save_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/log.h"
#include "support/run_program.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<u8>;

// Reads the whole file as bytes, so it can be compared with chip contents or with save_of.
Bytes read_bytes(const fs::path& path) {
    const std::string text = testing::read_whole_file(path);
    return Bytes(text.begin(), text.end());
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A save of the full chip size with every byte set to `value`; 0xFF is what a chip holds after
// loading with no file, as the first SaveFile test expects.
Bytes save_of(u8 value) {
    return Bytes(nds::SaveMemory::size, value);
}

// Copies the chip's current contents, so EXPECT_EQ can compare them with file bytes.
Bytes contents(const nds::SaveMemory& chip) {
    return Bytes(chip.contents().begin(), chip.contents().end());
}

class SaveFileTest : public ::testing::Test {
protected:
    // The save, its backup and the temporary ".new" file all sit in the scratch folder's "saves"
    // folder; name() is the save's path as error messages print it.
    fs::path saves() const { return folder.path() / "saves"; }
    fs::path path() const { return saves() / "QV7E.sav"; }
    fs::path backup() const { return saves() / "QV7E.sav.backup"; }
    fs::path new_file() const { return saves() / "QV7E.sav.new"; }
    std::string name() const { return path().string(); }

    // The game writes one byte to the chip.
    void game_writes(u8 value, u32 address = 0) { chip.write_page(address, &value, 1); }

    // Runs frames until the save is written or `frames` have passed; answers how many ran.
    int frames_until_written(SaveFile& save, int frames) {
        // A write is seen by the counter changing, not by the file, so the first call counts as
        // frame 1; every call must succeed, and -1 means none of the `frames` calls wrote.
        const u64 before = save.times_written();
        for (int frame = 1; frame <= frames; ++frame) {
            EXPECT_TRUE(save.save_when_idle());
            if (save.times_written() != before) return frame;
        }
        return -1;
    }

    // Each test gets its own folder, so no file survives from another test.
    testing::ScratchFolder folder{"save-file"};
    nds::SaveMemory chip;
};

TEST_F(SaveFileTest, PathIsTheGameCodeInTheSavesFolder) {
    EXPECT_EQ(SaveFile::path_in(folder.path(), "QV7P"), folder.path() / "saves" / "QV7P.sav");
}

TEST_F(SaveFileTest, NoFileStartsErasedAndTheFirstSaveMakesNoBackup) {
    SaveFile save(chip, path());
    ASSERT_TRUE(save.load());
    EXPECT_EQ(contents(chip), save_of(0xFF));

    // Nothing has changed since load, so even 200 idle frames write nothing and no file appears.
    EXPECT_EQ(frames_until_written(save, 200), -1);  // the game has not written
    game_writes(0x12);
    // The frame that sees the write, then 60 quiet frames.
    EXPECT_EQ(frames_until_written(save, 200), 61);
    EXPECT_EQ(read_bytes(path()), contents(chip));
    // No file existed before this first save, so there is nothing to back up.
    EXPECT_FALSE(fs::exists(backup()));
    EXPECT_FALSE(fs::exists(new_file()));
    EXPECT_EQ(save.times_written(), 1u);
    // Not again until the game writes again.
    EXPECT_EQ(frames_until_written(save, 200), -1);
}

TEST_F(SaveFileTest, WritesInsideTheQuietFramesPostponeTheSave) {
    SaveFile save(chip, path());
    ASSERT_TRUE(save.load());
    game_writes(1);
    EXPECT_EQ(frames_until_written(save, 30), -1);
    game_writes(2);
    // The second write restarts the quiet count: 30 frames after the first write, the frame that
    // sees the second write plus 59 quiet frames make these 60, and one more quiet frame reaches
    // the 60 needed.
    EXPECT_EQ(frames_until_written(save, 60), -1);
    EXPECT_EQ(frames_until_written(save, 1), 1);
    EXPECT_EQ(read_bytes(path())[0], 2u);
}

TEST_F(SaveFileTest, FlushWritesOnlyWhatWasNotSaved) {
    SaveFile save(chip, path());
    ASSERT_TRUE(save.load());
    // Nothing is unsaved yet, so flush succeeds without making a file.
    ASSERT_TRUE(save.flush());
    EXPECT_FALSE(fs::exists(path()));
    game_writes(7);
    // This call only sees the change; the flush after it writes it, and the second flush has
    // nothing left, so the counter stays at 1.
    ASSERT_TRUE(save.save_when_idle());
    ASSERT_TRUE(save.flush());
    EXPECT_EQ(read_bytes(path())[0], 7u);
    ASSERT_TRUE(save.flush());
    EXPECT_EQ(save.times_written(), 1u);
}

TEST_F(SaveFileTest, AnExistingSaveIsLoadedAndBackedUpOncePerRun) {
    fs::create_directories(saves());
    write_bytes(path(), save_of(0xA1));
    {
        SaveFile save(chip, path());
        ASSERT_TRUE(save.load());
        EXPECT_EQ(contents(chip), save_of(0xA1));
        // Loading the file into the chip does not count as a game change.
        EXPECT_EQ(chip.change_count(), 0u);

        game_writes(0x01);
        ASSERT_TRUE(save.flush());
        // The first write of a run copies the file as it was loaded; the second write leaves that
        // copy alone, so the backup still holds 0xA1.
        EXPECT_EQ(read_bytes(backup()), save_of(0xA1));
        game_writes(0x02);
        ASSERT_TRUE(save.flush());
        EXPECT_EQ(read_bytes(backup()), save_of(0xA1));
        EXPECT_EQ(read_bytes(path())[0], 0x02u);
    }
    // The next run keeps the file as that run found it.
    nds::SaveMemory next_chip;
    // A new run takes its backup from the file as it finds it, which now starts with 0x02.
    SaveFile next(next_chip, path());
    ASSERT_TRUE(next.load());
    const Bytes before = read_bytes(path());
    // Erasing a sector is a chip change, so the flush has something to write.
    next_chip.erase_sector(0);
    ASSERT_TRUE(next.flush());
    EXPECT_EQ(read_bytes(backup()), before);
}

TEST_F(SaveFileTest, SavesOfAnotherSizeAreLeftAsTheyAre) {
    fs::create_directories(saves());
    // One byte short of and one byte over the chip's 262144 bytes; either size is refused.
    for (std::size_t size : {std::size_t{262143}, std::size_t{262145}}) {
        const Bytes odd(size, 0x5A);
        write_bytes(path(), odd);
        nds::SaveMemory fresh;
        SaveFile save(fresh, path());
        auto loaded = save.load();
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), "the save file " + name() +
                                      " is not a save of this game: it holds " +
                                      std::to_string(size) + " bytes, not 262144");
        EXPECT_FALSE(save.saving_allowed());
        EXPECT_EQ(contents(fresh), save_of(0xFF));

        u8 value = 1;
        fresh.write_page(0, &value, 1);
        // 100 frames are more than the 61 that would write an allowed save, so a save could have
        // happened here.
        for (int frame = 0; frame < 100; ++frame) ASSERT_TRUE(save.save_when_idle());
        ASSERT_TRUE(save.flush());
        EXPECT_EQ(read_bytes(path()), odd);
        EXPECT_FALSE(fs::exists(backup()));
        EXPECT_FALSE(fs::exists(new_file()));
        EXPECT_EQ(save.times_written(), 0u);
    }
}

// With the save itself in the way, load fails. Otherwise a real save loads and the failure comes
// at flush, naming the path that is in the way. The prefix tells whether the write or the backup
// copy failed.
TEST_F(SaveFileTest, WhatIsNotAFileIsNamedWhereverItStands) {
    struct Case {
        const char* in_the_way;  // the name's ending beside "QV7E.sav"
        bool folder;             // else a named pipe
        const char* message;     // after the path of what is in the way
    };
    const Case cases[] = {
        {"", true, " is not a save of this game: it is a folder"},
        {".new", true, ": it is a folder"},
#ifndef _WIN32
        {".new", false, ": it is a named pipe"},
#endif
        {".backup", true, ": it is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in_the_way) + (c.folder ? " folder" : " pipe"));
        fs::remove_all(saves());
        fs::create_directories(saves());
        const fs::path in_the_way = saves() / (std::string("QV7E.sav") + c.in_the_way);
        // A real save is made only when the obstacle is something other than the save itself.
        if (std::string(c.in_the_way) != "") write_bytes(path(), save_of(0x44));
        if (c.folder) {
            // The folder is given an entry, so it is not empty.
            fs::create_directories(in_the_way / "inside");
        } else {
#ifndef _WIN32
            // Named pipes exist only outside Windows, and only that build lists the pipe case.
            ASSERT_EQ(::mkfifo(in_the_way.c_str(), 0600), 0);
#endif
        }

        SaveFile save(chip, path());
        auto loaded = save.load();
        if (std::string(c.in_the_way) == "") {
            ASSERT_FALSE(loaded);
            EXPECT_EQ(loaded.error(), "the save file " + name() + c.message);
            continue;
        }
        ASSERT_TRUE(loaded) << loaded.error();
        game_writes(1);
        auto written = save.flush();
        ASSERT_FALSE(written);
        const std::string prefix = std::string(c.in_the_way) == ".backup"
                                       ? "cannot keep a copy of the save file as "
                                       : "cannot write the save file ";
        EXPECT_EQ(written.error(), prefix + in_the_way.string() + c.message);
        // The failed flush leaves the loaded save byte for byte as it was.
        EXPECT_EQ(read_bytes(path()), save_of(0x44));
    }
}

TEST_F(SaveFileTest, ALinkedSaveIsWrittenThroughItsLink) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links need a privilege on Windows (and Wine makes none)";
#endif
    // The chain is saves/QV7E.sav, then middle.sav, then ../synced/QV7E.sav. Reads and writes
    // reach the last target, and both links survive as links. The backup lands beside the first
    // link, and no ".new" is left beside either the link or the target.
    const fs::path synced = folder.path() / "synced";
    fs::create_directories(synced);
    fs::create_directories(saves());
    write_bytes(synced / "QV7E.sav", save_of(0x21));
    // Relative, as a user makes one; a second link in the chain is followed too.
    fs::create_symlink(fs::path("..") / "synced" / "QV7E.sav", saves() / "middle.sav");
    fs::create_symlink("middle.sav", path());

    SaveFile save(chip, path());
    ASSERT_TRUE(save.load());
    EXPECT_EQ(contents(chip), save_of(0x21));
    game_writes(0x5A);
    ASSERT_TRUE(save.flush());

    EXPECT_TRUE(fs::is_symlink(path()));
    EXPECT_TRUE(fs::is_symlink(saves() / "middle.sav"));
    Bytes expected = save_of(0x21);
    expected[0] = 0x5A;
    EXPECT_EQ(read_bytes(synced / "QV7E.sav"), expected);
    EXPECT_EQ(read_bytes(backup()), save_of(0x21));
    EXPECT_FALSE(fs::exists(synced / "QV7E.sav.new"));
    EXPECT_FALSE(fs::exists(new_file()));

    // A link whose target is not there yet makes the target.
    fs::remove(synced / "QV7E.sav");
    // The target was removed, so the link dangles; flushing creates the target through the link
    // and leaves the link in place.
    game_writes(0x6B);
    ASSERT_TRUE(save.flush());
    EXPECT_TRUE(fs::is_symlink(path()));
    EXPECT_EQ(read_bytes(synced / "QV7E.sav")[0], 0x6Bu);
}

TEST_F(SaveFileTest, AGameThatNeverStopsWritingIsSavedWithinFiveSeconds) {
    SaveFile save(chip, path());
    ASSERT_TRUE(save.load());
    // Written every 30 frames, the chip is never left alone for the quiet frames; each change
    // reaches the file at the latest 299 frames after the first one it does not hold.
    int unsaved_since = 0;
    // Trace: the game writes at frames 1, 31, 61 and so on, so 60 quiet frames never pass. The
    // change from frame 1 is written at frame 300, with frame 271's byte. Frame 301's is written
    // at frame 600 and frame 601's at frame 900. Frame 901's is still unsaved at frame 1000, which
    // gives three writes.
    u64 written = 0;
    for (int frame = 1; frame <= 1000; ++frame) {
        if (frame % 30 == 1) {
            game_writes(static_cast<u8>(frame));
            if (!unsaved_since) unsaved_since = frame;
        }
        ASSERT_TRUE(save.save_when_idle());
        if (save.times_written() != written) {
            written = save.times_written();
            EXPECT_EQ(frame - unsaved_since + 1, int(SaveFile::longest_unsaved_frames));
            // The file holds the game's latest write. For frame 300 that is (300 - 1) / 30 * 30 +
            // 1 = 271, cast to u8 on both sides.
            EXPECT_EQ(read_bytes(path())[0], static_cast<u8>((frame - 1) / 30 * 30 + 1));
            unsaved_since = 0;
        }
    }
    EXPECT_EQ(written, 3u);
}

TEST_F(SaveFileTest, ASaveThatCannotBeLookedForIsNotUsed) {
#ifdef _WIN32
    GTEST_SKIP() << "a link to itself needs a privilege on Windows (and Wine makes none)";
#endif
    fs::create_directories(saves());
    // The link names itself, so looking for the file fails with ELOOP and the load error carries
    // the system's text for it.
    fs::create_symlink(path().filename(), path());  // a link to itself
    SaveFile save(chip, path());
    auto loaded = save.load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "cannot look for the save file " + name() + ": " +
                                  std::generic_category().message(ELOOP));
    game_writes(1);
    // After that failed load, flush reports success and writes nothing: the link is left as it is
    // and no ".new" is made.
    ASSERT_TRUE(save.flush());
    EXPECT_TRUE(fs::is_symlink(path()));
    EXPECT_FALSE(fs::exists(new_file()));
}

TEST_F(SaveFileTest, WriteFailuresKeepThePreviousSave) {
    SaveFile save(chip, path());
    ASSERT_TRUE(save.load());
    game_writes(1);
    ASSERT_TRUE(save.flush());
    const Bytes first = read_bytes(path());

    // The new file cannot be made.
    fs::create_directories(new_file() / "in the way");
    game_writes(2);
    auto written = save.flush();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "cannot write the save file " + name() + ".new: it is a folder");
    EXPECT_EQ(read_bytes(path()), first);
    // A failed write is not tried again until the game writes again.
    EXPECT_TRUE(save.flush());
    fs::remove_all(new_file());

    // The new file cannot replace the save.
    fs::remove(path());
    // The save is replaced by a non-empty folder, so moving the new file into its place fails.
    // Only the message's start is checked because the system supplies the rest. The ".new" file is
    // gone afterwards and the counter is unchanged.
    fs::create_directories(path() / "in the way");
    game_writes(3);
    written = save.flush();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().rfind("cannot replace the save file " + name() + ": ", 0), 0u)
        << written.error();
    EXPECT_FALSE(fs::exists(new_file()));
    EXPECT_EQ(save.times_written(), 1u);
}

TEST_F(SaveFileTest, NoWriteHappensWhenTheBackupCannotBeKept) {
    fs::create_directories(saves());
    write_bytes(path(), save_of(0x33));
    SaveFile save(chip, path());
    ASSERT_TRUE(save.load());
    // A folder in the backup's place means no copy can be kept. The flush then fails before
    // touching the save and makes no ".new".
    fs::create_directories(backup() / "in the way");
    game_writes(1);
    auto written = save.flush();
    ASSERT_FALSE(written);
    EXPECT_EQ(
        written.error().rfind("cannot keep a copy of the save file as " + name() + ".backup: ", 0),
        0u)
        << written.error();
    EXPECT_EQ(read_bytes(path()), save_of(0x33));
    EXPECT_FALSE(fs::exists(new_file()));

    // The next write tries the copy again.
    fs::remove_all(backup());
    game_writes(2);
    ASSERT_TRUE(save.flush());
    // Once the obstacle is gone, the next flush keeps the copy of the save as loaded (0x33) and
    // then writes the new byte.
    EXPECT_EQ(read_bytes(backup()), save_of(0x33));
    EXPECT_EQ(read_bytes(path())[0], 2u);
}

// The save's part in a run, with its log lines and notices.
class RunSaveTest : public SaveFileTest {
protected:
    // Each test logs to its own file in the scratch folder; TearDown closes it, and logged rereads
    // the whole file on every check.
    void SetUp() override { ASSERT_TRUE(use_log_file(log_path)); }
    void TearDown() override { close_log(); }

    bool logged(const std::string& text) const {
        return testing::read_whole_file(log_path).find(text) != std::string::npos;
    }
    // Builds the run's save for game code QV7E. Notices meant for the user are collected in
    // `notices` in the order they come.
    RunSave run(bool from_rom_image = true) {
        return RunSave(chip, folder.path(), "QV7E", from_rom_image,
                       [this](std::string_view text) { notices.emplace_back(text); });
    }

    fs::path log_path = folder.path() / "orvane-run.log";
    std::vector<std::string> notices;
};

TEST_F(RunSaveTest, ExtractedCodeKeepsNoSave) {
    // Code not run from a ROM image gets no save file: nothing is written or created, and only an
    // info line is logged.
    RunSave save = run(false);
    EXPECT_EQ(save.file(), nullptr);
    game_writes(1);
    for (int frame = 0; frame < 100; ++frame) save.end_of_frame();
    save.end_of_run();
    EXPECT_TRUE(logged("INFO  game     no save is kept for this run"));
    EXPECT_FALSE(fs::exists(saves()));
    EXPECT_TRUE(notices.empty());
}

TEST_F(RunSaveTest, ASaveIsWrittenBetweenFramesAndAtTheEnd) {
    RunSave save = run();
    ASSERT_NE(save.file(), nullptr);
    EXPECT_TRUE(logged("INFO  game     the save is kept in " + name()));
    game_writes(1);
    // 61 frames are the same count that frames_until_written found for one write; end_of_run then
    // flushes the second write, which makes two writes in the log.
    for (int frame = 0; frame < 61; ++frame) save.end_of_frame();
    EXPECT_EQ(read_bytes(path())[0], 1u);
    game_writes(2);
    save.end_of_run();
    EXPECT_EQ(read_bytes(path())[0], 2u);
    EXPECT_TRUE(logged("INFO  game     the save file was written 2 times"));
    EXPECT_TRUE(notices.empty());
}

TEST_F(RunSaveTest, AnUnusableSaveIsReportedAndLeftAlone) {
    fs::create_directories(saves());
    // A 10-byte file is refused with a warning and exactly one notice. It stays untouched through
    // the end of the run, and zero writes are logged.
    write_bytes(path(), Bytes(10, 1));
    RunSave save = run();
    const std::string problem =
        "the save file " + name() + " is not a save of this game: it holds 10 bytes, not 262144";
    EXPECT_TRUE(logged("WARN  game     " + problem + "; nothing of this run will be saved"));
    EXPECT_EQ(notices, std::vector<std::string>{
                           problem + ".\n\nThe game starts without it, and nothing of "
                                     "this run will be saved. The file is left as it is."});
    game_writes(1);
    save.end_of_run();
    EXPECT_EQ(read_bytes(path()), Bytes(10, 1));
    EXPECT_TRUE(logged("the save file was written 0 times"));
}

TEST_F(RunSaveTest, AFailedLastWriteIsShown) {
    RunSave save = run();
    fs::create_directories(new_file() / "in the way");
    game_writes(1);
    // A write that fails between frames is logged as a warning but shown to no one.
    for (int frame = 0; frame < 61; ++frame) save.end_of_frame();
    const std::string problem = "cannot write the save file " + name() + ".new: it is a folder";
    EXPECT_TRUE(logged("WARN  game     " + problem));
    EXPECT_TRUE(notices.empty());
    // A failed write is not retried until the game writes again, so this write is what gives
    // end_of_run a last write to fail; only that failure becomes a notice.
    game_writes(2);
    save.end_of_run();
    EXPECT_EQ(notices,
              std::vector<std::string>{"The game's save could not be written: " + problem});
}

}  // namespace
}  // namespace orvane::app
