#include "platform/worker_process.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <future>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace lumotra {

struct Worker_process::Handles {
    pid_t pid = -1;
    int fd = -1; // the program's end of the socket pair that is the worker's input and output
};

namespace {

// What the workers write to their standard error comes to the program's own through one pipe,
// so that no worker holds the terminal the program may have been started from. A worker may be
// under a stranger's control: its control characters are shown as '?', and a worker that
// writes faster than the copy goes loses what does not fit rather than waiting.
class Worker_errors {
public:
    // The pipe's end the workers write to; -1 when there is none.
    static int write_end() {
        static const int fd = open_pipe();
        return fd;
    }

private:
    static int open_pipe() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return -1;
        if (fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
            close(ends[0]);
            close(ends[1]);
            return -1;
        }
        std::thread([read_end = ends[0]] { copy_to_standard_error(read_end); }).detach();
        return ends[1];
    }

    [[noreturn]] static void copy_to_standard_error(int fd) {
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) {
                if (got < 0 && errno == EINTR)
                    continue;
                for (;;)
                    pause(); // the write end is the program's own and never closes
            }
            for (ssize_t i = 0; i < got; ++i) {
                const auto c = static_cast<unsigned char>(buffer[i]);
                if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F)
                    buffer[i] = '?';
            }
            for (ssize_t put = 0; put < got;) {
                const ssize_t n =
                    write(STDERR_FILENO, buffer + put, static_cast<std::size_t>(got - put));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                put += n;
            }
        }
    }
};

// A worker asks to die with the thread that started it (PR_SET_PDEATHSIG), not with the
// program; so every worker is started from this one thread, which lives as long as the process.
class Spawner {
public:
    static Spawner& instance() {
        static auto* spawner = new Spawner; // never destroyed: workers may start during exit
        return *spawner;
    }

    pid_t spawn(const std::string& program, int child_fd) {
        std::packaged_task<pid_t()> task([&] { return spawn_here(program, child_fd); });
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

    static pid_t spawn_here(const std::string& program, int child_fd) {
        posix_spawn_file_actions_t actions;
        if (posix_spawn_file_actions_init(&actions) != 0)
            return -1;
        // The pair's end becomes the worker's input and output; every other descriptor of the
        // program is close-on-exec or closed by the worker itself as it starts.
        posix_spawn_file_actions_adddup2(&actions, child_fd, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, child_fd, STDOUT_FILENO);
        if (const int errors = Worker_errors::write_end(); errors >= 0)
            posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // The worker checks that its parent is still this process once it has asked to die
        // with it, so that a program gone in between leaves no worker behind.
        std::string parent = std::to_string(getpid());
        char* argv[] = {const_cast<char*>(program.c_str()), parent.data(), nullptr};
        pid_t pid = -1;
        const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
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
std::unique_ptr<Worker_process> Worker_process::start(const QString& program, std::size_t) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return nullptr;
    const int flags = fcntl(pair[0], F_GETFL);
    if (flags < 0 || fcntl(pair[0], F_SETFL, flags | O_NONBLOCK) != 0) {
        close(pair[0]);
        close(pair[1]);
        return nullptr;
    }
    const pid_t pid = Spawner::instance().spawn(program.toStdString(), pair[1]);
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        return nullptr;
    }
    auto handles = std::make_unique<Handles>();
    handles->pid = pid;
    handles->fd = pair[0];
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
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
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

long long Worker_process::id() const {
    return handles_->pid;
}

} // namespace lumotra
