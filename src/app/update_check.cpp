/*
 * Finds out whether a newer release is out. UpdateCheck runs curl in the background for the
 * releases list, and poll drains curl's output each frame until curl exits. read_release_list then
 * picks the highest tag that read_release_version can read and compares it with the running
 * version through operator<. poll does nothing until start has run, and neither waits. The state
 * becomes kAnswered only in finish, so the answer and state_text change together; once answered,
 * start may run again.
 */
#include "app/update_check.h"

#include <nlohmann/json.hpp>

#include "app/log.h"
#include "base/text.h"

namespace orvane::app {
namespace {

// Every field but the reason keeps its default, so the kind is kFailed.
UpdateAnswer failed(std::string reason) {
    UpdateAnswer answer;
    answer.reason = std::move(reason);
    return answer;
}

}  // namespace

bool operator<(const ReleaseVersion& a, const ReleaseVersion& b) {
    if (a.major != b.major) return a.major < b.major;
    if (a.minor != b.minor) return a.minor < b.minor;
    if (a.patch != b.patch) return a.patch < b.patch;
    // Only one side has a pre-release number: that side is the lower one, so 1.2.3-pre.4 < 1.2.3.
    if (a.pre.has_value() != b.pre.has_value()) return a.pre.has_value();
    // Both have a pre-release number, or neither does (both 0 then, so equal versions are not
    // less).
    return a.pre.value_or(0) < b.pre.value_or(0);
}

std::optional<ReleaseVersion> read_release_version(std::string_view tag) {
    std::size_t at = 0;
    // A leading "v" or "V" is skipped; an empty tag fails at the first number.
    if (!tag.empty() && (tag[0] == 'v' || tag[0] == 'V')) at = 1;
    ReleaseVersion version;
    auto major = read_decimal(tag, at, 18);
    if (!major || !skip_text(tag, at, ".")) return std::nullopt;
    auto minor = read_decimal(tag, at, 18);
    if (!minor || !skip_text(tag, at, ".")) return std::nullopt;
    auto patch = read_decimal(tag, at, 18);
    if (!patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    // The pre-release part is optional, but once "-pre." is there a number must follow.
    if (skip_text(tag, at, "-pre.")) {
        version.pre = read_decimal(tag, at, 18);
        if (!version.pre) return std::nullopt;
    }
    // Only the end or a blank may follow, so "V1.2.3 notes" is read and "1.2.3x" is not. For
    // "v1.2.3-pre.4", the pieces read give 1, 2, 3 and pre 4, and the tag ends there.
    if (at != tag.size() && tag[at] != ' ') return std::nullopt;
    return version;
}

UpdateAnswer read_release_list(std::string_view json, std::string_view program_version) {
    // With exceptions off, bad JSON gives a discarded value rather than throwing.
    auto list = nlohmann::json::parse(json, nullptr, false);
    if (list.is_discarded() || !list.is_array()) return failed("GitHub's answer could not be read");

    std::optional<ReleaseVersion> newest;
    UpdateAnswer answer;
    // Entries that are not objects, drafts, tags that are missing or not strings, and tags that
    // cannot be read are all skipped.
    for (const auto& release : list) {
        if (!release.is_object()) continue;
        auto draft = release.find("draft");
        if (draft != release.end() && draft->is_boolean() && draft->get<bool>()) continue;
        auto tag = release.find("tag_name");
        if (tag == release.end() || !tag->is_string()) continue;
        auto version = read_release_version(tag->get<std::string>());
        // Only a strictly higher version replaces the one kept, so of two equal tags the first
        // listed wins.
        if (!version || (newest && !(*newest < *version))) continue;
        newest = version;
        answer.tag = tag->get<std::string>();
        auto page = release.find("html_url");
        // A release without a page string leaves the page empty.
        answer.page = page != release.end() && page->is_string() ? page->get<std::string>() : "";
    }
    if (!newest) {
        answer.kind = UpdateAnswer::Kind::kNoRelease;
        return answer;
    }
    // A running version that cannot be read as a release tag counts as a build from the source
    // tree. One equal to or above the newest counts as up to date.
    auto running = read_release_version(program_version);
    if (!running)
        answer.kind = UpdateAnswer::Kind::kSourceTree;
    else if (*running < *newest)
        answer.kind = UpdateAnswer::Kind::kNewer;
    else
        answer.kind = UpdateAnswer::Kind::kUpToDate;
    return answer;
}

std::string releases_api_address() {
    // The repository name is joined in as a string literal when compiling. per_page asks for at
    // most ten releases.
    return "https://api.github.com/repos/" ORVANE_REPOSITORY "/releases?per_page=10";
}

std::string releases_page_address() {
    return "https://github.com/" ORVANE_REPOSITORY "/releases";
}

std::string issue_form_address() {
    return "https://github.com/" ORVANE_REPOSITORY "/issues/new";
}

UpdateCheck::UpdateCheck(std::string address, std::string program_version)
    : address_(std::move(address)), program_version_(std::move(program_version)) {}

void UpdateCheck::start() {
    // A second start while curl is still running is ignored. Once answered, it asks again.
    if (state_ == State::kAsking) return;
    output_.clear();
    log_info("update", "asking GitHub for the releases");
    // --fail turns an HTTP error into a nonzero exit, --location follows redirects, and --max-time
    // ends the request after 20 seconds.
    auto child = start_process(
        {system_tool("curl"), "--location", "--fail", "--silent", "--max-time", "20", "--header",
         "Accept: application/vnd.github+json", "--user-agent", "Orvane-launcher", address_},
        false);
    // A curl that cannot be started still ends in kAnswered, with the reason.
    if (!child) return finish(failed("curl could not be started (" + child.error() + ")"));
    curl_ = std::move(*child);
    state_ = State::kAsking;
}

void UpdateCheck::poll() {
    if (state_ != State::kAsking) return;
    // Reads whatever is ready, 4096 bytes at a time, until nothing more comes.
    while (curl_.read(output_, 4096) > 0) {
    }
    auto status = curl_.exit_status();
    // curl has not ended yet; the next frame tries again.
    if (!status) return;
    // Drains output curl wrote just before it ended.
    while (curl_.read(output_, 4096) > 0) {
    }
    // Replaces the ended child so that a later start begins with a fresh one.
    curl_ = platform::ChildProcess();
    // Offline, curl ends with an error and says nothing (it was asked to be silent).
    if (*status != 0)
        return finish(failed("GitHub could not be reached (curl exit status " +
                             std::to_string(*status) + ")"));
    finish(read_release_list(output_, program_version_));
}

void UpdateCheck::finish(UpdateAnswer answer) {
    answer_ = std::move(answer);
    state_ = State::kAnswered;
    // The raw answer is no longer needed once read.
    output_.clear();
    switch (answer_.kind) {
        case UpdateAnswer::Kind::kFailed:
            log_warning("update", "the check for a newer version failed: " + answer_.reason);
            break;
        case UpdateAnswer::Kind::kNoRelease:
            log_info("update", "no release is out yet");
            break;
        case UpdateAnswer::Kind::kNewer:
            log_info("update", answer_.tag + " is out: " + answer_.page);
            break;
        case UpdateAnswer::Kind::kUpToDate:
            log_info("update", "up to date (newest: " + answer_.tag + ")");
            break;
        case UpdateAnswer::Kind::kSourceTree:
            log_info("update",
                     "a build from the source tree; the newest release is " + answer_.tag);
            break;
    }
}

std::string UpdateCheck::state_text() const {
    if (state_ == State::kNotChecked) return "Not checked yet.";
    if (state_ == State::kAsking) return "Asking GitHub...";
    switch (answer_.kind) {
        case UpdateAnswer::Kind::kFailed:
            return "The check failed: " + answer_.reason;
        case UpdateAnswer::Kind::kNoRelease:
            return "No release is out yet.";
        case UpdateAnswer::Kind::kNewer:
            return "Orvane " + answer_.tag + " is out.";
        case UpdateAnswer::Kind::kUpToDate:
            return "This is the newest version.";
        case UpdateAnswer::Kind::kSourceTree:
            return "This is a build from the source tree, not a release. The newest release is " +
                   answer_.tag;
    }
    // Reached only for a kind outside the enum.
    return {};
}

}  // namespace orvane::app
