/*
 * Tests the update check's pure parts: reading release tags into ordered versions, and choosing an
 * answer from a JSON release list for the running program's version. On hosts other than Windows
 * it also runs one real check against a closed local port, started with start() and advanced by
 * repeated poll() calls until it leaves the asking state.
 */
#include "app/update_check.h"

#include <gtest/gtest.h>

#include <thread>

namespace orvane::app {
namespace {

using Kind = UpdateAnswer::Kind;

TEST(ReleaseVersion, ReadsTagsAndOrdersPreReleasesFirst) {
    struct Case {
        const char* tag;
        bool reads;
    };
    // Accepted tags have three numbers, with an optional v or V before them, an optional -pre.N
    // after them, and any text after a space; two or four numbers, other suffixes, a -pre. without
    // a number and any other leading letter are refused.
    const Case cases[] = {
        {"1.2.3", true},       {"v1.2.3", true},  {"V1.2.3", true},   {"1.2.3-pre.4", true},
        {"1.2.3 notes", true}, {"1.2", false},    {"v", false},       {"1.2.3-beta", false},
        {"1.2.3-pre.", false}, {"x1.2.3", false}, {"1.2.3.4", false}, {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_release_version(c.tag).has_value(), c.reads) << c.tag;

    auto version = [](const char* tag) { return *read_release_version(tag); };
    // A pre-release sorts below its release, and pre numbers and version parts compare as numbers,
    // so 2 is below 10.
    EXPECT_LT(version("1.2.3-pre.9"), version("1.2.3"));
    EXPECT_LT(version("1.2.3-pre.2"), version("1.2.3-pre.10"));
    EXPECT_LT(version("1.2.3"), version("1.2.10"));
    EXPECT_LT(version("1.9.9"), version("2.0.0-pre.1"));
    // The v prefix plays no part in the ordering.
    EXPECT_FALSE(version("v1.2.3") < version("1.2.3"));
}

TEST(ReleaseList, AnswersForAReleaseAndASourceTreeBuild) {
    struct Case {
        const char* what;
        const char* json;
        const char* program;
        Kind kind;
        const char* tag;
    };
    // Only the second and fourth entries count: the first is a draft, nightly is no version, one
    // entry has no tag and 7 is not an object; that makes v0.2.0-pre.1 the newest.
    const char* list =
        R"([{"tag_name":"v0.3.0","html_url":"https://x/0.3.0","draft":true},
            {"tag_name":"v0.2.0-pre.1","html_url":"https://x/0.2.0-pre.1","draft":false},
            {"tag_name":"nightly","html_url":"https://x/n"},
            {"tag_name":"v0.1.5","html_url":"https://x/0.1.5"},
            {"html_url":"https://x/none"}, 7])";
    // A program version with -dev+ text is a source-tree build: it still gets the newest tag, but
    // as kSourceTree rather than newer or up to date. A program at 0.2.0 is above 0.2.0-pre.1 and
    // so is up to date.
    const Case cases[] = {
        {"newer pre-release beats older release", list, "0.1.0", Kind::kNewer, "v0.2.0-pre.1"},
        {"the same version is up to date", list, "0.2.0-pre.1", Kind::kUpToDate, "v0.2.0-pre.1"},
        {"a release above a pre-release", list, "0.2.0", Kind::kUpToDate, "v0.2.0-pre.1"},
        {"drafts are skipped", R"([{"tag_name":"v9.0.0","draft":true}])", "0.1.0", Kind::kNoRelease,
         ""},
        {"bad tags only", R"([{"tag_name":"latest"}])", "0.1.0", Kind::kNoRelease, ""},
        {"empty list", "[]", "0.1.0", Kind::kNoRelease, ""},
        {"source tree", list, "0.1.0-dev+abc", Kind::kSourceTree, "v0.2.0-pre.1"},
        {"not JSON", "<html>rate limited</html>", "0.1.0", Kind::kFailed, ""},
        {"not a list", R"({"message":"Not Found"})", "0.1.0", Kind::kFailed, ""},
        {"nothing", "", "0.1.0", Kind::kFailed, ""},
    };
    for (const Case& c : cases) {
        UpdateAnswer answer = read_release_list(c.json, c.program);
        EXPECT_EQ(answer.kind, c.kind) << c.what;
        EXPECT_EQ(answer.tag, c.tag) << c.what;
        if (c.kind == Kind::kFailed) {
            EXPECT_EQ(answer.reason, "GitHub's answer could not be read") << c.what;
        }
    }
    // page comes from the chosen entry's html_url.
    EXPECT_EQ(read_release_list(list, "0.1.0").page, "https://x/0.2.0-pre.1");
}

#ifndef _WIN32
TEST(UpdateCheck, AnUnreachableServerFailsTheCheckWithCurlsStatus) {
    // Nothing listens on port 9 of this machine, so the connection is refused at once.
    UpdateCheck check("http://127.0.0.1:9/releases", "0.1.0");
    EXPECT_EQ(check.state_text(), "Not checked yet.");
    check.start();
    EXPECT_EQ(check.state_text(), "Asking GitHub...");
    // Polls every 5 ms for up to 4000 rounds, about 20 seconds, and stops once the state leaves
    // kAsking.
    for (int i = 0; i < 4000 && check.state() == UpdateCheck::State::kAsking; ++i) {
        check.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // curl exit status 7 is curl's code for a failed connection.
    EXPECT_EQ(check.state_text(),
              "The check failed: GitHub could not be reached (curl exit status 7)");
}
#endif

}  // namespace
}  // namespace orvane::app
