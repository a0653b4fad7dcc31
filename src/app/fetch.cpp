/*
 * Drives a download through child processes, one at a time. start makes a fresh temporary folder
 * and launches curl to write the file there. poll is called repeatedly; it drains the child's
 * output and, once the child has ended, hands its exit status to downloaded or unpacked.
 * downloaded compares the file's SHA-256 with the expected digest, then either starts tar inside
 * the same folder or finishes at once, and unpacked records the program's path and marks the fetch
 * ready. Every failure goes through fail, which sets the state and message and logs them, and the
 * folder stays on disk until remove deletes it.
 */
#include "app/fetch.h"

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "app/build_runner_programs.h"
#include "app/log.h"
#include "base/sha256.h"
#include "base/text.h"

namespace orvane::app {
namespace {

// SHA-256 of a whole file, or nothing when it cannot be read.
std::optional<std::string> file_digest(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Sha256 digest;
    std::vector<u8> piece(65536);
    // The last read of a file usually stops short and sets eof, so gcount, not the piece size,
    // says how much to hash.
    while (in) {
        in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
        std::streamsize got = in.gcount();
        if (got > 0) digest.update({piece.data(), static_cast<std::size_t>(got)});
    }
    // bad means a read error, unlike the eof that ends every loop; a file that simply ended yields
    // its digest.
    if (in.bad()) return std::nullopt;
    return digest.finish_hex();
}

Result<std::filesystem::path> make_temporary_folder(std::filesystem::path root) {
    std::error_code failure;
    if (root.empty()) {
        root = std::filesystem::temp_directory_path(failure);
        if (failure) return error("no temporary folder: " + failure.message());
    }
    // Each name joins the attempt number and the nanosecond clock. create_directory returns false
    // when the name is already taken, so a clash, or any other failure, moves on to the next of
    // the 101 attempts.
    for (int attempt = 0; attempt < 101; ++attempt) {
        auto clock = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
        std::filesystem::path folder =
            root / ("orvane-fetch-" + std::to_string(attempt) + "-" + std::to_string(clock));
        if (std::filesystem::create_directory(folder, failure)) return folder;
    }
    return error("cannot make a temporary folder in " + path_to_utf8(root));
}

// The host of an address, for telling the user where a download comes from.
std::string host_of(const std::string& address) {
    std::size_t start = address.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    std::size_t end = address.find_first_of("/:?", start);
    return address.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

Fetch::~Fetch() {
    // A child still running is killed; the temporary folder is left for remove.
    if (state_ == State::kDownloading || state_ == State::kUnpacking) stop();
}

void Fetch::fail(std::string message) {
    state_ = State::kFailed;
    message_ = std::move(message);
    log_warning("fetch", description_.display_name + " could not be fetched: " + message_);
}

void Fetch::start(const Description& description, const std::filesystem::path& temporary_root) {
    description_ = description;
    // Results of any earlier fetch are cleared first, so a failure below leaves no stale program
    // or message.
    message_.clear();
    program_.clear();
    last_line_.clear();
    pending_output_.clear();
    auto folder = make_temporary_folder(temporary_root);
    // Failing before a child exists leaves the state kFailed with no process for poll to watch.
    if (!folder) return fail(folder.error());
    folder_ = *folder;
    download_ = folder_ / "download";
    std::vector<std::string> words = {
        system_tool("curl"),     "--location",       "--fail", "--silent",
        "--show-error",          "--retry",          "2",      "--output",
        path_to_utf8(download_), description.address};
    log_info("fetch", description.display_name + ", " + description.address + " into " +
                          path_to_utf8(folder_));
    auto child = start_process(words, false);
    if (!child) return fail("the download could not be started (" + child.error() + ")");
    child_ = std::move(*child);
    state_ = State::kDownloading;
}

void Fetch::poll() {
    if (state_ != State::kDownloading && state_ != State::kUnpacking) return;
    // curl says why it failed on its last line; only that is kept.
    while (child_.read(pending_output_, 4096) > 0) {
    }
    for (std::size_t end = pending_output_.find('\n'); end != std::string::npos;
         end = pending_output_.find('\n')) {
        std::string line = pending_output_.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) last_line_ = line;
        pending_output_.erase(0, end + 1);
    }
    // No exit status yet means the child is still running; the next poll tries again.
    auto status = child_.exit_status();
    if (!status) return;
    // Output written just before the end is drained too; a last line with no newline then becomes
    // last_line_.
    while (child_.read(pending_output_, 4096) > 0) {
    }
    if (!pending_output_.empty()) last_line_ = pending_output_;
    pending_output_.clear();
    // child_ is emptied before downloaded runs, since downloaded may move the tar child into it.
    child_ = platform::ChildProcess();
    if (state_ == State::kDownloading)
        downloaded(*status);
    else
        unpacked(*status);
}

void Fetch::downloaded(int status) {
    // The last line curl printed becomes the failure's message when there is one.
    if (status != 0)
        return fail(last_line_.empty() ? "the download failed: nothing was received" : last_line_);
    auto digest = file_digest(download_);
    if (!digest) return fail("the download failed: nothing was received");
    // The digests are compared as plain text, so the expected digest must match finish_hex's
    // output character for character, letter case included.
    if (*digest != description_.sha256)
        return fail("the download is not what was expected (SHA-256 " + *digest + "); try again");
    log_info("fetch",
             description_.display_name + ": downloaded, and its SHA-256 is the one expected");
    if (!description_.unpack) {
        // Without unpacking, the downloaded file itself is the program, and unpacked(0) finishes
        // the fetch as a success.
        program_ = download_;
        return unpacked(0);
    }
    auto child = start_process(
        {system_tool("tar"), "-x", "-f", path_to_utf8(download_), "-C", path_to_utf8(folder_)},
        false);
    if (!child) return fail("it could not be unpacked (" + child.error() + ")");
    child_ = std::move(*child);
    // Cleared so that tar's output is not mixed with curl's last line.
    last_line_.clear();
    state_ = State::kUnpacking;
}

void Fetch::unpacked(int status) {
    if (status != 0)
        return fail("it could not be unpacked (tar exit status " + std::to_string(status) + ")");
    // Example: program "tools/python.exe" gives the fetch folder joined with tools/python.exe,
    // converted from UTF-8 to a platform path.
    if (description_.unpack) program_ = folder_ / path_from_utf8(description_.program);
    state_ = State::kReady;
    log_info("fetch", description_.display_name + ": ready, for this build only");
}

void Fetch::stop() {
    // Only a running child is stopped; every other state, kReady included, stays as it is.
    if (state_ != State::kDownloading && state_ != State::kUnpacking) return;
    child_.kill();
    wait_for_end(child_, 200);
    child_ = platform::ChildProcess();
    state_ = State::kStopped;
}

void Fetch::remove(int give_up_ms) {
    // Nothing to remove when no folder was made or it is already gone. folder_ is cleared only on
    // success, so a later call can retry.
    if (folder_.empty()) return;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(give_up_ms);
    while (true) {
        std::error_code failure;
        std::filesystem::remove_all(folder_, failure);
        if (!failure) {
            log_info("fetch", "removed");
            folder_.clear();
            return;
        }
        // Another program (a virus scanner, an indexer) may hold a file for a moment.
        bool passing =
            failure == std::errc::directory_not_empty || failure == std::errc::permission_denied;
        // Other errors give up at once. The two passing errors are retried every 100 ms until the
        // deadline, which is about 50 tries with the 5000 ms default.
        if (!passing || std::chrono::steady_clock::now() >= give_up) {
            log_warning("fetch", "could not remove " + path_to_utf8(folder_));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::optional<Fetch::Description> python_download() {
#if defined(_WIN32) && defined(ORVANE_PYTHON_PACKAGE_SHA256)
    // Fetching is offered only where the package's digest was given to the build: a download
    // that cannot be checked is never run.
    if (std::string(ORVANE_PYTHON_PACKAGE_SHA256).size() != 64) return std::nullopt;
    Fetch::Description description;
    description.display_name = "Python 3.13.16";
    description.address =
        "https://api.nuget.org/v3-flatcontainer/python/3.13.16/python.3.13.16.nupkg";
    description.sha256 = ORVANE_PYTHON_PACKAGE_SHA256;
    // The size only feeds fetch_notice's megabyte count; nothing here checks it against the
    // download.
    description.size = 14817881;
    description.unpack = true;
    description.program = "tools/python.exe";
    return description;
#else
    return std::nullopt;
#endif
}

std::string fetch_notice(const Fetch::Description& description) {
    // Rounds to the nearest million bytes: 14817881 + 500000 is 15317881, which divides to 15.
    std::uint64_t megabytes = (description.size + 500000) / 1000000;
    return "Getting " + description.display_name + " for the build (" + std::to_string(megabytes) +
           " MB), from " + host_of(description.address);
}

}  // namespace orvane::app
