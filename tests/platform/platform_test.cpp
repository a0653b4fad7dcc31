#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace orvane::platform {
namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(UserDataFolder, FollowsTheLinuxMapping) {
    {
        ScopedEnvironment local("LOCALAPPDATA", "/tmp/local");
        auto folder = user_data_folder();
        ASSERT_TRUE(folder.ok());
        EXPECT_EQ(*folder, std::filesystem::path("/tmp/local/Orvane"));
    }
    {
        ScopedEnvironment local("LOCALAPPDATA", "");
        ScopedEnvironment xdg("XDG_DATA_HOME", "/tmp/xdg");
        EXPECT_EQ(*user_data_folder(), std::filesystem::path("/tmp/xdg/Orvane"));
    }
    {
        ScopedEnvironment local("LOCALAPPDATA", nullptr);
        ScopedEnvironment xdg("XDG_DATA_HOME", nullptr);
        ScopedEnvironment home("HOME", "/home/someone");
        EXPECT_EQ(*user_data_folder(), std::filesystem::path("/home/someone/.local/share/Orvane"));
    }
    {
        ScopedEnvironment local("LOCALAPPDATA", nullptr);
        ScopedEnvironment xdg("XDG_DATA_HOME", nullptr);
        ScopedEnvironment home("HOME", nullptr);
        auto folder = user_data_folder();
        ASSERT_FALSE(folder.ok());
        EXPECT_EQ(folder.error(), "LOCALAPPDATA is not set; cannot locate the user data directory");
    }
}

TEST(ProgramPath, IsThisTestProgram) {
    auto path = program_path();
    ASSERT_TRUE(path.ok());
    EXPECT_TRUE(std::filesystem::exists(*path));
    EXPECT_EQ(path->filename(), "orvane_platform_tests");
}

TEST(DynamicLibrary, LoadsAndLooksUpOrGivesTheSystemsReason) {
    auto missing = DynamicLibrary::open("/nonexistent/orvane-game.so");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("orvane-game.so"), std::string::npos);

    auto libc = DynamicLibrary::open("libc.so.6");
    ASSERT_TRUE(libc.ok()) << libc.error();
    EXPECT_TRUE(libc->symbol("strlen").ok());
    auto absent = libc->symbol("orvane_game_library");
    ASSERT_FALSE(absent.ok());
    EXPECT_NE(absent.error().find("orvane_game_library"), std::string::npos);
}

}  // namespace
}  // namespace orvane::platform
