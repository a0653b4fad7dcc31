/*
 * Tests that a packaged Python is downloaded, checked against its SHA-256 and unpacked. The
 * fixture packs a fake Python into a tar, records the tar's digest and size, and a Python HTTP
 * server child serves it on a loopback port. Tests drive Fetch with start, then repeated poll
 * until it leaves downloading and unpacking, then remove. One test goes through BuildRunner, which
 * fetches before it builds. A server that never answers shows that stop ends a transfer. The code
 * is compiled only when _WIN32 is not defined.
 */
#ifndef _WIN32
#include "app/fetch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/build_runner.h"
#include "base/sha256.h"
#include "support/fake_programs.h"

namespace orvane::app {
namespace {

// A server on 127.0.0.1 run by Python; it says its port on its first line.
class LocalServer {
public:
    // Unbuffered Python (-u) lets the port line arrive at once. Reads up to 64 bytes at a time
    // until a newline appears, sleeping 10 ms after each empty read, for at most 1000 tries (about
    // 10 s). If the child fails to start or prints nothing, port_ stays 0, which each test rejects
    // with ASSERT_GT.
    explicit LocalServer(const std::string& script) {
        auto started = platform::ChildProcess::start({"python3", "-u", "-c", script}, false);
        if (!started) return;
        child_ = std::move(*started);
        std::string said;
        for (int i = 0; i < 1000 && said.find('\n') == std::string::npos; ++i) {
            if (child_.read(said, 64) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // atoi stops at the newline, so "43117\n" gives 43117. Text with no leading digits gives
        // 0.
        port_ = std::atoi(said.c_str());
    }
    // Both server scripts block forever or for 60 s, so the child has to be killed rather than
    // waited for.
    ~LocalServer() { child_.kill(); }
    std::string address(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int port() const { return port_; }

private:
    platform::ChildProcess child_;
    int port_ = 0;
};

// Serves a folder's files.
std::string file_server(const std::filesystem::path& folder) {
    // Binding port 0 lets the system pick a free port. The script prints the port it got, and
    // LocalServer reads that first line. The no-op log_message keeps request logging quiet.
    return "import http.server, functools, os\n"
           "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory='" +
           folder.string() +
           "')\n"
           "handler.func.log_message = lambda *a: None\n"
           "server = http.server.HTTPServer(('127.0.0.1', 0), handler)\n"
           "print(server.server_address[1])\n"
           "server.serve_forever()\n";
}

// Accepts a connection and never answers.
constexpr const char* kSilentServer =
    "import socket, time\n"
    "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen()\n"
    "print(s.getsockname()[1])\n"
    "c = s.accept(); time.sleep(60)\n";

// Reads the whole file in binary and hashes it, giving the same lowercase hex form the fixture
// stores as the expected digest.
std::string digest_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Sha256 digest;
    digest.update({reinterpret_cast<const u8*>(bytes.data()), bytes.size()});
    return digest.finish_hex();
}

class FetchTest : public ::testing::Test {
protected:
    FetchTest() : folder_("fetch"), served_(folder_.path() / "served") {
        // The package: a Python that runs the fake builder's shell script.
        auto package = folder_.path() / "package";
        testing::write_fake_python(package / "tools" / "python", "3.13.16");
        std::filesystem::create_directories(served_);
        // -C makes the archive's entries start at tools/, matching description_.program
        // "tools/python" as a path inside the unpacked folder.
        std::string tar = "tar -c -f '" + (served_ / "python.tar").string() + "' -C '" +
                          package.string() + "' tools";
        EXPECT_EQ(std::system(tar.c_str()), 0);
        description_.display_name = "Python 3.13.16";
        // The digest and size describe the served tar exactly, so a download with no test changes
        // is what Fetch expects.
        description_.sha256 = digest_of(served_ / "python.tar");
        description_.size = std::filesystem::file_size(served_ / "python.tar");
        description_.program = "tools/python";
        temporary_ = folder_.path() / "temporary";
        std::filesystem::create_directories(temporary_);
    }

    // Polls up to 2000 times, 5 ms apart (about 10 s), and returns as soon as the state is neither
    // downloading nor unpacking. If that never happens it returns anyway, and the caller's state
    // check then fails.
    static void poll_until_settled(Fetch& fetch) {
        for (int i = 0; i < 2000; ++i) {
            fetch.poll();
            if (fetch.state() != Fetch::State::kDownloading &&
                fetch.state() != Fetch::State::kUnpacking)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    testing::ScratchFolder folder_;
    std::filesystem::path served_;
    std::filesystem::path temporary_;
    Fetch::Description description_;
};

TEST_F(FetchTest, ARightDigestIsUnpackedAndItsProgramRunsTheBuild) {
    LocalServer server(file_server(served_));
    ASSERT_GT(server.port(), 0);
    description_.address = server.address("/python.tar");

    BuilderPlaces places;
    places.program = folder_.path() / "orvane";
    places.builder = folder_.path() / "builder";
    places.library = folder_.path() / "game" / "orvane-game.so";
    testing::write_script(places.build_script(), "echo 'The game: fetched'\n");
    // The Python path given is one the test never creates, and start is then expected to enter the
    // fetching phase.
    BuildRunner build(places, description_, {{(folder_.path() / "no-python").string()}});
    build.check();
    ASSERT_TRUE(build.python_usable());
    build.start("rom.nds", {});
    EXPECT_EQ(build.phase(), BuildRunner::Phase::kFetching);
    // Taken before polling, so the final check can see that the fetched folder is deleted once the
    // build has finished.
    std::filesystem::path fetched = build.fetch().folder();
    EXPECT_FALSE(fetched.empty());
    // Repeats until poll reports the build finished, at most 2000 times 5 ms apart.
    for (int i = 0; i < 2000 && !build.poll(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(build.outcome(), BuildRunner::Outcome::kBuilt) << build.result();
    EXPECT_EQ(build.game_line(), "fetched");
    EXPECT_FALSE(std::filesystem::exists(fetched));
}

TEST_F(FetchTest, AWrongDigestOrAMissingFileIsNeverUnpacked) {
    LocalServer server(file_server(served_));
    ASSERT_GT(server.port(), 0);
    struct Case {
        std::string path;
        std::string digest;
        std::string message;
    };
    const std::string actual = description_.sha256;
    // The first case serves the right file under a digest other than the tar's, and the message
    // quotes the actual digest. The second case asks for a file the server lacks, and the message
    // is curl's own 404 line.
    const Case cases[] = {
        {"/python.tar", std::string(64, '0'),
         "the download is not what was expected (SHA-256 " + actual + "); try again"},
        {"/missing.tar", actual, "curl: (22) The requested URL returned error: 404"},
    };
    for (const Case& c : cases) {
        Fetch fetch;
        description_.address = server.address(c.path);
        description_.sha256 = c.digest;
        fetch.start(description_, temporary_);
        poll_until_settled(fetch);
        EXPECT_EQ(fetch.state(), Fetch::State::kFailed);
        EXPECT_EQ(fetch.message(), c.message);
        // No tools folder appears in either case: a bad digest or a failed download stops before
        // unpacking.
        EXPECT_FALSE(std::filesystem::exists(fetch.folder() / "tools")) << c.path;
        fetch.remove();
        // remove must take away everything start made, so each case begins with an empty temporary
        // folder.
        EXPECT_TRUE(std::filesystem::is_empty(temporary_));
    }
}

// The silent server accepts the connection and sends nothing. After one poll the fetch is still
// downloading, and stop must reach kStopped at once rather than wait out the server's 60 s sleep.
TEST_F(FetchTest, AStopEndsTheTransfer) {
    LocalServer server(kSilentServer);
    ASSERT_GT(server.port(), 0);
    description_.address = server.address("/python.tar");
    Fetch fetch;
    fetch.start(description_, temporary_);
    fetch.poll();
    EXPECT_EQ(fetch.state(), Fetch::State::kDownloading);
    fetch.stop();
    EXPECT_EQ(fetch.state(), Fetch::State::kStopped);
    fetch.remove();
    EXPECT_TRUE(std::filesystem::is_empty(temporary_));
}

TEST(FetchNotice, SaysWhatHowBigAndFromWhere) {
    Fetch::Description description;
    description.display_name = "Python 3.13.16";
    description.address = "https://api.nuget.org/v3-flatcontainer/python/3.13.16/p.nupkg";
    // 14817881 bytes is 14.8 million, shown as "15 MB". Only the host part of the address is
    // named.
    description.size = 14817881;
    EXPECT_EQ(fetch_notice(description),
              "Getting Python 3.13.16 for the build (15 MB), from api.nuget.org");
}

}  // namespace
}  // namespace orvane::app
#endif
