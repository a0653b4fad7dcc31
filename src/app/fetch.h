#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.h"

namespace orvane::app {

// Downloads one file with curl, checks its SHA-256 and unpacks it with tar into a temporary
// folder of its own, polled once a frame. Nothing is unpacked or run unless the digest is the
// expected one.
class Fetch {
public:
    struct Description {
        std::string display_name;
        std::string address;
        std::string sha256;  // 64 lower-case hexadecimal digits
        std::uint64_t size = 0;
        bool unpack = true;
        std::string program;  // inside the unpacked folder, with "/" between names
    };
    enum class State { kIdle, kDownloading, kUnpacking, kReady, kFailed, kStopped };

    Fetch() = default;
    ~Fetch();
    Fetch(const Fetch&) = delete;
    Fetch& operator=(const Fetch&) = delete;

    // `temporary_root` is where its folder is made; empty for the system's temporary folder.
    void start(const Description& description, const std::filesystem::path& temporary_root = {});
    // Moves on when the running child has ended.
    void poll();
    // Kills the running child and waits for its end.
    void stop();
    // Deletes the temporary folder with everything in it; gives up after `give_up_ms`.
    void remove(int give_up_ms = 5000);

    State state() const { return state_; }
    // The failure's message, once failed.
    const std::string& message() const { return message_; }
    // The program to run, once ready.
    const std::filesystem::path& program() const { return program_; }
    const std::filesystem::path& folder() const { return folder_; }

private:
    void fail(std::string message);
    void downloaded(int status);
    void unpacked(int status);

    Description description_;
    State state_ = State::kIdle;
    std::filesystem::path folder_;
    std::filesystem::path download_;
    std::filesystem::path program_;
    platform::ChildProcess child_;
    std::string last_line_;
    std::string pending_output_;
    std::string message_;
};

// The Python package fetched for a build where none is installed; Windows only, where the
// package service offers one that runs without an installer.
std::optional<Fetch::Description> python_download();

// "Getting Python 3.13.16 for the build (15 MB), from api.nuget.org"
std::string fetch_notice(const Fetch::Description& description);

}  // namespace orvane::app
