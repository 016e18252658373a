#include "sandbox/worker_namespaces_linux.h"

#include "platform/developer_note.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumotra {

namespace {

constexpr unsigned long namespace_flags =
    CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWNS;

bool write_text(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return whole;
}

// The child `pid`, waiting in its new user namespace, gets the program's user and group as
// its root there: it is root over its namespaces and over nothing of the system's.
bool map_ids(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    return write_text(proc + "/setgroups", "deny") &&
           write_text(proc + "/uid_map", "0 " + std::to_string(geteuid()) + " 1\n") &&
           write_text(proc + "/gid_map", "0 " + std::to_string(getegid()) + " 1\n");
}

// In the child of the raw clone below, system calls alone: a copy of a process with many
// threads, whose C library's locks another thread may have held.
[[noreturn]] void quit(int status) {
    syscall(SYS_exit_group, status);
    __builtin_unreachable();
}

struct Child_plan {
    const char* program = nullptr; // nothing: the probe
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int io_fd = -1;
    int error_fd = -1;
    int go_fd = -1; // a byte once its ids are mapped; nothing when the program gave up
};

[[noreturn]] void run_child(const Child_plan& plan) {
    char go = 0;
    if (syscall(SYS_read, plan.go_fd, &go, 1) != 1)
        quit(126);
    // A /proc of its own PID namespace, where it is process 1 and sees no other: what it reads
    // of itself there (its descriptors, its memory) names it as it knows itself.
    if (syscall(SYS_mount, "proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        quit(125);
    if (!plan.program)
        quit(enter_empty_root() ? 0 : 1);
    const long errors = plan.error_fd >= 0
                            ? plan.error_fd
                            : syscall(SYS_openat, AT_FDCWD, "/dev/null", O_WRONLY | O_CLOEXEC);
    const auto move_to = [](long fd, int target) {
        return fd == target || syscall(SYS_dup3, fd, target, 0) == target;
    };
    if (errors < 0 || !move_to(plan.io_fd, STDIN_FILENO) || !move_to(plan.io_fd, STDOUT_FILENO) ||
        !move_to(errors, STDERR_FILENO))
        quit(126);
    // Nothing else of the program's reaches it (the worker closes again what a kernel without
    // close_range leaves).
    syscall(SYS_close_range, STDERR_FILENO + 1, ~0u, 0);
    syscall(SYS_execve, plan.program, plan.argv, plan.envp);
    quit(127);
}

// Starts a child in new namespaces, its ids mapped; its process id, or -1.
pid_t start_child(Child_plan plan) {
    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0)
        return -1;
    plan.go_fd = go[0];
    const long pid =
        syscall(SYS_clone, namespace_flags | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (pid == 0)
        run_child(plan);
    close(go[0]);
    if (pid < 0) {
        close(go[1]);
        return -1;
    }
    const char byte = 1;
    const bool mapped = map_ids(static_cast<pid_t>(pid)) && write(go[1], &byte, 1) == 1;
    close(go[1]);
    if (!mapped) {
        kill(static_cast<pid_t>(pid), SIGKILL);
        while (waitpid(static_cast<pid_t>(pid), nullptr, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    return static_cast<pid_t>(pid);
}

// The whole of it tried once: namespaces, ids, and an empty root.
bool probe() {
    const pid_t pid = start_child(Child_plan{});
    if (pid < 0) {
        note_for_developers(std::string("lumotra: picture workers start without namespaces of "
                                        "their own, under their filter alone: ") +
                            std::strerror(errno));
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const bool rooted = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!rooted)
        note_for_developers("lumotra: picture workers start without namespaces of their own, "
                            "under their filter alone: the system refused an empty root in them");
    return rooted;
}

} // namespace

bool worker_namespaces_available() {
    static const bool available = probe();
    return available;
}

pid_t spawn_in_worker_namespaces(const char* program, char* const argv[], char* const envp[],
                                 int io_fd, int error_fd) {
    Child_plan plan;
    plan.program = program;
    plan.argv = argv;
    plan.envp = envp;
    plan.io_fd = io_fd;
    plan.error_fd = error_fd;
    return start_child(plan);
}

} // namespace lumotra
