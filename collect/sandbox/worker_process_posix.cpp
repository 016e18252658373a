#include "sandbox/worker_errors.h"
#include "sandbox/worker_namespaces_linux.h"
#include "sandbox/worker_process.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <future>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace lumotra {

struct Worker_process::Handles {
    pid_t pid = -1;
    bool in_namespaces = false; // started alone in namespaces of its own
    int fd = -1; // the program's end of the socket pair that is the worker's input and output
    std::optional<long long> exit_status; // once reaped, when it exited by itself
};

namespace {

// What of the program's environment a worker gets: nothing, but the settings the tests' own
// workers read (LUMOTRA_TEST_...) and, in a sanitized build, the sanitizers' options.
std::vector<std::string> worker_environment() {
    std::vector<std::string> kept;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        const bool tests = name.substr(0, 13) == "LUMOTRA_TEST_";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        const bool sanitizer = name.size() > 11 && name.substr(name.size() - 11) == "SAN_OPTIONS";
#else
        const bool sanitizer = false;
#endif
        if (tests || sanitizer)
            kept.emplace_back(text);
    }
    return kept;
}

// A worker asks to die with the thread that started it (PR_SET_PDEATHSIG), not with the
// program; so every worker is started from this one thread, which lives as long as the process.
class Spawner {
public:
    static Spawner& instance() {
        static auto* spawner = new Spawner; // never destroyed: workers may start during exit
        return *spawner;
    }

    // The worker's process id, or -1. `error_fd`: its standard error, or -1 for none.
    pid_t spawn(const std::string& program, int child_fd, int error_fd, bool& in_namespaces) {
        std::packaged_task<pid_t()> task(
            [&] { return spawn_here(program, child_fd, error_fd, in_namespaces); });
        std::future<pid_t> pid = task.get_future();
        {
            const std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
        return pid.get();
    }

private:
    Spawner() {
        std::thread([this] { serve(); }).detach();
    }

    [[noreturn]] void serve() {
        for (;;) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !tasks_.empty(); });
            std::packaged_task<pid_t()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
        }
    }

    static pid_t spawn_here(const std::string& program, int child_fd, int error_fd,
                            bool& in_namespaces) {
        // The worker checks that its parent is still this process once it has asked to die
        // with it, so that a program gone in between leaves no worker behind.
        std::string parent = std::to_string(getpid());
        char* argv[] = {const_cast<char*>(program.c_str()), parent.data(), nullptr};
        std::vector<std::string> environment = worker_environment();
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        in_namespaces = worker_namespaces_available();
        if (in_namespaces)
            return spawn_in_worker_namespaces(program.c_str(), argv, envp.data(), child_fd,
                                              error_fd);
        posix_spawn_file_actions_t actions;
        if (posix_spawn_file_actions_init(&actions) != 0)
            return -1;
        // The pair's end becomes the worker's input and output, and nothing else of the
        // program's reaches it: every other descriptor is closed before the worker's loader
        // and constructors run (glibc 2.34 and later), besides being close-on-exec and closed
        // by the worker itself as it starts.
        posix_spawn_file_actions_adddup2(&actions, child_fd, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, child_fd, STDOUT_FILENO);
        if (error_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, error_fd, STDERR_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
        pid_t pid = -1;
        const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return error == 0 ? pid : -1;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<pid_t()>> tasks_;
};

// Waits until `fd` is ready for `events`; false when the deadline passes first.
bool wait_for(int fd, short events, Deadline deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int ready =
            poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60'000)));
        if (ready > 0)
            return true; // readable, writable, or an error the next call reports
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

// The worker limits its own memory (worker_confinement.h): it knows what it holds once loaded.
std::unique_ptr<Worker_process> Worker_process::start(const QString& program, std::size_t,
                                                      Refusal& refusal) {
    // Here the worker draws its walls itself: a system that refuses one ends it before it is
    // ready, with its own exit status.
    refusal = Refusal::cannot_start;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return nullptr;
    const int flags = fcntl(pair[0], F_GETFL);
    if (flags < 0 || fcntl(pair[0], F_SETFL, flags | O_NONBLOCK) != 0) {
        close(pair[0]);
        close(pair[1]);
        return nullptr;
    }
    // Its standard error is a pipe of its own, never the terminal the program may have been
    // started from; /dev/null when the system gives no pipe.
    int errors = -1, worker_errors_end = -1;
    if (!worker_errors::make_pipe(errors, worker_errors_end))
        errors = worker_errors_end = -1;
    bool in_namespaces = false;
    const pid_t pid =
        Spawner::instance().spawn(program.toStdString(), pair[1], worker_errors_end, in_namespaces);
    close(pair[1]);
    if (worker_errors_end >= 0)
        close(worker_errors_end);
    if (pid < 0) {
        close(pair[0]);
        if (errors >= 0)
            close(errors);
        return nullptr;
    }
    if (errors >= 0)
        worker_errors::copy_from(errors, pid);
    auto handles = std::make_unique<Handles>();
    handles->pid = pid;
    handles->fd = pair[0];
    handles->in_namespaces = in_namespaces;
    refusal = Refusal::none;
    return std::unique_ptr<Worker_process>(new Worker_process(std::move(handles)));
}

Worker_process::Worker_process(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

Worker_process::~Worker_process() {
    close(handles_->fd);
    if (handles_->pid < 0)
        return; // reaped already: the number may be another process's by now
    kill(handles_->pid, SIGKILL);
    while (waitpid(handles_->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

std::string Worker_process::ending(std::chrono::milliseconds grace) {
    if (handles_->pid < 0)
        return "ended before";
    const auto until = std::chrono::steady_clock::now() + grace;
    int status = 0;
    bool killed = false;
    for (;;) {
        const pid_t got = waitpid(handles_->pid, &status, WNOHANG);
        if (got == handles_->pid)
            break;
        if (got < 0 && errno != EINTR) {
            handles_->pid = -1;
            return "lost";
        }
        if (got == 0 && std::chrono::steady_clock::now() >= until) {
            kill(handles_->pid, SIGKILL);
            while (waitpid(handles_->pid, &status, 0) < 0 && errno == EINTR) {
            }
            killed = true;
            break;
        }
        if (got == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    handles_->pid = -1;
    if (killed)
        return "still running, killed";
    if (WIFEXITED(status)) {
        handles_->exit_status = WEXITSTATUS(status);
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = sigabbrev_np(signal);
        return "signal " + std::to_string(signal) + (name ? std::string(" (SIG") + name + ")" : "");
    }
    return "status " + std::to_string(status);
}

bool Worker_process::send(const QByteArray& bytes, Deadline deadline) {
    const char* data = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        // MSG_NOSIGNAL: a worker that died must not take the program with it through SIGPIPE.
        const ssize_t sent = ::send(handles_->fd, data, left, MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            left -= static_cast<std::size_t>(sent);
        } else if (sent < 0 && errno == EINTR) {
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(handles_->fd, POLLOUT, deadline))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

std::size_t Worker_process::receive(char* buffer, std::size_t size, Deadline deadline) {
    for (;;) {
        const ssize_t got = recv(handles_->fd, buffer, size, 0);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return 0;
        if (!wait_for(handles_->fd, POLLIN, deadline))
            return 0;
    }
}

bool Worker_process::confined_as_built(std::string& why) const {
    const std::string path = "/proc/" + std::to_string(handles_->pid) + "/status";
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (!file) {
        why = "its status cannot be read";
        return false;
    }
    bool filtered = false, no_new_privileges = false, alone = !handles_->in_namespaces;
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        // "Seccomp:\t2": a filter; "NoNewPrivs:\t1"; "NSpid:\t<its id here>\t1": the first
        // process of a PID namespace of its own.
        if (std::strncmp(line, "Seccomp:", 8) == 0) {
            filtered = std::strtol(line + 8, nullptr, 10) == 2;
        } else if (std::strncmp(line, "NoNewPrivs:", 11) == 0) {
            no_new_privileges = std::strtol(line + 11, nullptr, 10) == 1;
        } else if (handles_->in_namespaces && std::strncmp(line, "NSpid:", 6) == 0) {
            char* end = nullptr;
            const long outside = std::strtol(line + 6, &end, 10);
            const long inside = std::strtol(end, &end, 10);
            alone = outside == handles_->pid && inside == 1 && std::strtol(end, nullptr, 10) == 0;
        }
    }
    std::fclose(file);
    if (!filtered)
        why = "it has no system-call filter";
    else if (!no_new_privileges)
        why = "it may gain privileges";
    else if (!alone)
        why = "it is not alone in a PID namespace of its own";
    return filtered && no_new_privileges && alone;
}

std::optional<long long> Worker_process::exit_status() const {
    return handles_->exit_status;
}

bool Worker_process::has_spoken() {
    pollfd p{handles_->fd, POLLIN, 0};
    while (poll(&p, 1, 0) < 0) {
        if (errno != EINTR)
            return true; // nothing can be told of it: it is not to be trusted with a picture
    }
    return p.revents != 0;
}

std::optional<std::chrono::nanoseconds> Worker_process::processor_time() const {
    clockid_t clock{};
    timespec used{};
    if (handles_->pid < 0 || clock_getcpuclockid(handles_->pid, &clock) != 0 ||
        clock_gettime(clock, &used) != 0)
        return std::nullopt;
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

long long Worker_process::id() const {
    return handles_->pid;
}

} // namespace lumotra
