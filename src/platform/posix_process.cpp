/*
 * Starts a command through posix_spawnp in a process group of its own. Its standard output and
 * error go into one pipe that the parent reads without blocking, and its input is either a pipe
 * the parent keeps or /dev/null. ChildProcess owns a heap State holding the pid, the parent's ends
 * of the pipes and the exit status once collected. Destroying the State kills and reaps the whole
 * group unless the status was collected, then closes the pipes. exit_status polls with WNOHANG and
 * keeps the result.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process.h"

// The parent's environment, handed to the child as it is.
extern char** environ;

namespace orvane::platform {

struct ChildProcess::State {
    pid_t pid = -1;
    int output = -1;
    int input = -1;
    bool output_ended = false;
    // Set once exit_status has reaped the child; only while it is empty does the destructor kill
    // and wait.
    std::optional<int> status;

    ~State() {
        // The negative pid sends the signal to the whole group that start made with the child as
        // its leader; the wait then reaps the child so it does not stay behind as a zombie.
        if (pid > 0 && !status) {
            ::kill(-pid, SIGKILL);
            int ignored = 0;
            ::waitpid(pid, &ignored, 0);
        }
        if (output >= 0) ::close(output);
        if (input >= 0) ::close(input);
    }
};

namespace {

std::string reason(int number) {
    return std::strerror(number);
}

// Closes both ends of the pipes that were made when a start fails half-way.
void close_all(std::initializer_list<int> descriptors) {
    for (int descriptor : descriptors)
        if (descriptor >= 0) ::close(descriptor);
}

}  // namespace

ChildProcess::ChildProcess() = default;
ChildProcess::~ChildProcess() = default;
// A move takes the State pointer. The object left behind has no state: read returns 0,
// output_ended is true, exit_status gives nothing and is_started is false.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept = default;

Result<ChildProcess> ChildProcess::start(const std::vector<std::string>& words,
                                         bool keep_input_open) {
    // posix_spawnp needs the program's name in words[0].
    if (words.empty()) return error("nothing to run");

    int output[2] = {-1, -1};
    int input[2] = {-1, -1};
    // O_CLOEXEC keeps these ends out of any process started from here; the dup2 actions give the
    // child copies on 0, 1 and 2 without that flag.
    if (::pipe2(output, O_CLOEXEC) != 0) return error(reason(errno));
    if (keep_input_open && ::pipe2(input, O_CLOEXEC) != 0) {
        // errno is saved before close_all can change it.
        int number = errno;
        close_all({output[0], output[1]});
        return error(reason(number));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (keep_input_open)
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    // Output and error share one pipe, so the parent reads them mixed, in the order they were
    // written.
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);

    // A group of its own, and the signals a child expects: this program may ignore SIGPIPE,
    // and a builder that wrote to a closed pipe must not carry on unaware.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Group 0 makes the child the leader of a new group numbered by its pid, which kill and the
    // destructor reach through -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> arguments;
    for (const std::string& word : words) arguments.push_back(const_cast<char*>(word.c_str()));
    arguments.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawnp returns the error number itself rather than setting errno.
    int failed =
        ::posix_spawnp(&pid, arguments[0], &actions, &attributes, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child's ends are closed in the parent whether or not the start worked; an open write end
    // here would keep the parent from ever seeing the output end. close_all skips the -1 left by
    // an input pipe that was not made.
    close_all({output[1], input[0]});
    if (failed != 0) {
        close_all({output[0], input[1]});
        return error(reason(failed));
    }

    ::fcntl(output[0], F_SETFL, ::fcntl(output[0], F_GETFL) | O_NONBLOCK);
    ChildProcess child;
    child.state_ = std::make_unique<State>();
    child.state_->pid = pid;
    child.state_->output = output[0];
    // Stays -1 when no input pipe was asked for.
    child.state_->input = input[1];
    return child;
}

std::size_t ChildProcess::read(std::string& into, std::size_t limit) {
    if (!state_ || state_->output < 0 || state_->output_ended || limit == 0) return 0;
    std::size_t old_size = into.size();
    // Grows the string by the limit, reads straight into the new tail, then cuts it back to what
    // arrived. Example: size 10, limit 4096 and 100 bytes read give size 110.
    into.resize(old_size + limit);
    ssize_t got;
    do {
        got = ::read(state_->output, into.data() + old_size, limit);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        into.resize(old_size);
        // The read end is non-blocking, so EAGAIN only means that nothing is waiting yet. Zero
        // means every write end is closed; it and any other error end the output for good.
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) state_->output_ended = true;
        return 0;
    }
    into.resize(old_size + static_cast<std::size_t>(got));
    return static_cast<std::size_t>(got);
}

bool ChildProcess::output_ended() const {
    return !state_ || state_->output_ended;
}

void ChildProcess::close_input() {
    if (state_ && state_->input >= 0) {
        ::close(state_->input);
        state_->input = -1;
    }
}

std::optional<int> ChildProcess::exit_status() {
    if (!state_ || state_->pid <= 0) return std::nullopt;
    // A reaped child cannot be waited for again, so the kept status is returned.
    if (state_->status) return state_->status;
    int status = 0;
    pid_t ended;
    do {
        ended = ::waitpid(state_->pid, &status, WNOHANG);
    } while (ended < 0 && errno == EINTR);
    // 0 from WNOHANG means the child still runs, and -1 means no status now; neither is kept.
    if (ended != state_->pid) return std::nullopt;
    if (WIFEXITED(status))
        state_->status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        state_->status = 128 + WTERMSIG(status);
    else
        state_->status = 255;
    return state_->status;
}

void ChildProcess::kill() {
    // The group outlives its first process while anything it started still runs, and its
    // number is not handed out again until then.
    if (state_ && state_->pid > 0) ::kill(-state_->pid, SIGKILL);
}

bool ChildProcess::is_started() const {
    return state_ != nullptr;
}

}  // namespace orvane::platform
