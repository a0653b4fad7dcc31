/*
 * Tests the platform layer: the running program's path, the per-user data folder, loading a
 * dynamic library and looking up its symbols, and on Windows the program's own arguments in UTF-8.
 * ScopedEnvironment sets or removes one variable for a braced block and restores the earlier state
 * when it is destroyed, so each block sees only its own settings. The Windows tests check full
 * Unicode round trips and the system's error text. The other platforms' tests follow the fallback
 * chain LOCALAPPDATA, XDG_DATA_HOME, HOME.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/text.h"
#ifdef _WIN32
#include <windows.h>
#endif

namespace orvane::platform {
namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnvironment {
public:
    // The old value is read before anything is overwritten, so the destructor can put back an
    // unset variable as unset (nullopt) rather than as an empty one.
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        old_ = environment(name);
        set(value ? std::optional<std::string>(value) : std::nullopt);
    }
    ~ScopedEnvironment() { set(old_); }

private:
    // A null value removes the variable; any other value, even an empty one, sets it.
    void set(const std::optional<std::string>& value) {
#ifdef _WIN32
        // The system's own environment, in UTF-16, is what the platform layer reads.
        std::wstring name(name_, name_ + std::strlen(name_));
        ::SetEnvironmentVariableW(name.c_str(), value ? path_from_utf8(*value).c_str() : nullptr);
#else
        // The final argument 1 makes setenv replace a value that is already there.
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
#endif
    }

    // The pointer is stored, not the characters, so the string it names must outlive the object;
    // every use here passes a literal.
    const char* name_;
    std::optional<std::string> old_;
};

// The expected file name ties this test to the name the build gives the test program.
TEST(ProgramPath, IsThisTestProgram) {
    auto path = program_path();
    ASSERT_TRUE(path.ok());
    EXPECT_TRUE(std::filesystem::exists(*path));
#ifdef _WIN32
    EXPECT_EQ(path->filename(), "orvane_platform_tests.exe");
#else
    EXPECT_EQ(path->filename(), "orvane_platform_tests");
#endif
}

#ifdef _WIN32
TEST(UserDataFolder, IsLocalAppDataWithItsEveryCharacter) {
    {
        // Letters from three scripts check that the UTF-8 value survives conversion to a UTF-16
        // path and back without change.
        const std::string local = "C:\\Users\\Zoë Ørsted 世界\\AppData\\Local";
        ScopedEnvironment variable("LOCALAPPDATA", local.c_str());
        auto folder = user_data_folder();
        ASSERT_TRUE(folder.ok());
        EXPECT_EQ(folder->wstring(),
                  L"C:\\Users\\Zo\u00EB \u00D8rsted \u4E16\u754C\\AppData\\Local\\Orvane");
        EXPECT_EQ(path_to_utf8(*folder), local + "\\Orvane");
        // The variable still reads back as it was set, so looking up the folder did not change it.
        EXPECT_EQ(environment("LOCALAPPDATA"), local);
    }
    // An empty value and a removed variable are treated alike: both give the same error.
    for (const char* value : {"", static_cast<const char*>(nullptr)}) {
        ScopedEnvironment variable("LOCALAPPDATA", value);
        auto folder = user_data_folder();
        ASSERT_FALSE(folder.ok());
        EXPECT_EQ(folder.error(), "LOCALAPPDATA is not set; cannot locate the user data directory");
    }
}

TEST(DynamicLibrary, LoadsAndLooksUpOrGivesTheSystemsReason) {
    // The system's error number: the module was not found.
    auto missing = DynamicLibrary::open("C:\\nonexistent\\orvane-game.dll");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "error 126");

    auto kernel = DynamicLibrary::open("kernel32.dll");
    ASSERT_TRUE(kernel.ok()) << kernel.error();
    EXPECT_TRUE(kernel->symbol("GetTickCount").ok());
    // The system's message for a missing export, in the system's language.
    auto absent = kernel->symbol("orvane_game_library");
    ASSERT_FALSE(absent.ok());
    EXPECT_FALSE(absent.error().empty());
    // The message is required to carry no trailing newline.
    EXPECT_NE(absent.error().back(), '\n');
}

TEST(Arguments, AreThisProgramsOwnInUtf8) {
    // Called with zero and null, so the arguments must come from the system, not from main's
    // parameters.
    std::vector<std::string> arguments = utf8_arguments(0, nullptr);
    ASSERT_FALSE(arguments.empty());
    EXPECT_TRUE(arguments[0].ends_with("orvane_platform_tests.exe")) << arguments[0];
}
#else
TEST(UserDataFolder, FollowsTheLinuxMapping) {
    {
        ScopedEnvironment local("LOCALAPPDATA", "/tmp/local");
        auto folder = user_data_folder();
        ASSERT_TRUE(folder.ok());
        EXPECT_EQ(*folder, std::filesystem::path("/tmp/local/Orvane"));
    }
    {
        // An empty LOCALAPPDATA counts as unset, so the lookup falls through to XDG_DATA_HOME.
        ScopedEnvironment local("LOCALAPPDATA", "");
        ScopedEnvironment xdg("XDG_DATA_HOME", "/tmp/xdg");
        EXPECT_EQ(*user_data_folder(), std::filesystem::path("/tmp/xdg/Orvane"));
    }
    {
        ScopedEnvironment local("LOCALAPPDATA", nullptr);
        ScopedEnvironment xdg("XDG_DATA_HOME", nullptr);
        ScopedEnvironment home("HOME", "/home/someone");
        // With neither variable set, the folder goes under HOME as .local/share/Orvane.
        EXPECT_EQ(*user_data_folder(), std::filesystem::path("/home/someone/.local/share/Orvane"));
    }
    {
        ScopedEnvironment local("LOCALAPPDATA", nullptr);
        ScopedEnvironment xdg("XDG_DATA_HOME", nullptr);
        ScopedEnvironment home("HOME", nullptr);
        auto folder = user_data_folder();
        ASSERT_FALSE(folder.ok());
        // With HOME also missing the lookup fails, and the message still names LOCALAPPDATA on
        // this platform.
        EXPECT_EQ(folder.error(), "LOCALAPPDATA is not set; cannot locate the user data directory");
    }
}

TEST(DynamicLibrary, LoadsAndLooksUpOrGivesTheSystemsReason) {
    auto missing = DynamicLibrary::open("/nonexistent/orvane-game.so");
    ASSERT_FALSE(missing.ok());
    // Only the file name is required in the loader's message, since the rest of the wording varies
    // between systems.
    EXPECT_NE(missing.error().find("orvane-game.so"), std::string::npos);

    auto libc = DynamicLibrary::open("libc.so.6");
    ASSERT_TRUE(libc.ok()) << libc.error();
    EXPECT_TRUE(libc->symbol("strlen").ok());
    auto absent = libc->symbol("orvane_game_library");
    ASSERT_FALSE(absent.ok());
    // The lookup error must name the symbol that was asked for.
    EXPECT_NE(absent.error().find("orvane_game_library"), std::string::npos);
}
#endif

}  // namespace
}  // namespace orvane::platform
