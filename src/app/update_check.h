#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/build_runner_programs.h"
#include "orvane_version.h"
#include "platform/process.h"

namespace orvane::app {

// A release's version: major.minor.patch and an optional pre-release number, which counts
// below the same numbers without one.
struct ReleaseVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::optional<std::uint64_t> pre;

    friend bool operator<(const ReleaseVersion& a, const ReleaseVersion& b);
};

// "v1.2.3", "1.2.3-pre.4", "V1.2.3 notes": an optional "v", three numbers, an optional
// "-pre." and a number, then the end or a blank.
std::optional<ReleaseVersion> read_release_version(std::string_view tag);

// What the list of releases says about this program's version.
struct UpdateAnswer {
    enum class Kind { kFailed, kNoRelease, kNewer, kUpToDate, kSourceTree };
    Kind kind = Kind::kFailed;
    std::string tag;     // the newest release's
    std::string page;    // its page
    std::string reason;  // why the check failed
};
UpdateAnswer read_release_list(std::string_view json, std::string_view program_version);

// The project's addresses on GitHub.
std::string releases_api_address();
std::string releases_page_address();
std::string issue_form_address();

// Asks GitHub for the releases with curl in the background; polled once a frame.
class UpdateCheck {
public:
    enum class State { kNotChecked, kAsking, kAnswered };

    explicit UpdateCheck(std::string address = releases_api_address(),
                         std::string program_version = ORVANE_VERSION);

    void start();
    // Takes curl's answer once it has ended; never waits.
    void poll();

    State state() const { return state_; }
    const UpdateAnswer& answer() const { return answer_; }
    // The Updates page's line for the state.
    std::string state_text() const;

private:
    void finish(UpdateAnswer answer);

    std::string address_;
    std::string program_version_;
    State state_ = State::kNotChecked;
    UpdateAnswer answer_;
    platform::ChildProcess curl_;
    std::string output_;
};

}  // namespace orvane::app
