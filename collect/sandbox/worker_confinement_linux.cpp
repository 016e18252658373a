#include "sandbox/worker_call_filter.h"
#include "sandbox/worker_confinement.h"
#include "sandbox/worker_namespaces_linux.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <malloc.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#define LUMOTRA_SANITIZED 1
#endif

namespace lumotra {

namespace {

#ifndef LUMOTRA_SANITIZED
// The worker's address space as it stands, in bytes.
long long address_space_now() {
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    long long pages = -1;
    if (std::fscanf(statm, "%lld", &pages) != 1)
        pages = -1;
    std::fclose(statm);
    return pages < 0 ? -1 : pages * sysconf(_SC_PAGESIZE);
}
#endif

// Room on top of the work's own bound for zbar's working copies and the allocator's slack. The
// heap keeps up to 16 MiB free between pictures (worker_heap.h) and the reader its two kept
// buffers of at most 8 MiB each; both fit.
constexpr long long headroom = 64ll << 20;

bool limit_memory(std::size_t memory_for_work) {
#ifdef LUMOTRA_SANITIZED
    (void)memory_for_work;
    return true; // the sanitizers reserve terabytes of address space for their shadow
#else
    // Threads share the main heap: a heap of their own would reserve 64 MB of the limited
    // address space each.
    if (mallopt(M_ARENA_MAX, 1) != 1)
        return false;
    const long long now = address_space_now();
    if (now < 0)
        return false;
    const auto most = static_cast<rlim_t>(now + static_cast<long long>(memory_for_work) + headroom);
    const rlimit limit{most, most};
    return setrlimit(RLIMIT_AS, &limit) == 0;
#endif
}

// The descriptors above standard error, as /proc lists them; false when it cannot be read.
bool close_listed_descriptors() {
    DIR* listing = opendir("/proc/self/fd");
    if (!listing)
        return false;
    std::vector<int> open;
    while (const dirent* entry = readdir(listing)) {
        const int fd = std::atoi(entry->d_name);
        if (fd > STDERR_FILENO && fd != dirfd(listing))
            open.push_back(fd);
    }
    closedir(listing);
    for (const int fd : open)
        close(fd);
    return true;
}

// Every descriptor the limit allows above standard error; false when that is too many to
// try one by one.
bool close_descriptors_to_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur > (1u << 20))
        return false;
    for (rlim_t fd = STDERR_FILENO + 1; fd < limit.rlim_cur; ++fd)
        close(static_cast<int>(fd));
    return true;
}

// Kernels before 5.9 lack close_range, and a container's filter may refuse it.
bool close_inherited_descriptors() {
    if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0)
        return true;
    if (errno != ENOSYS && errno != EPERM)
        return false;
    return close_listed_descriptors() || close_descriptors_to_limit();
}

} // namespace

bool tie_worker_to_program(const char* parent) {
    // Nothing of the program's but the pipe: a descriptor another of its threads opened
    // without close-on-exec as this worker started is closed before anything else opens one.
    if (!close_inherited_descriptors())
        return false;
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        return false;
    // A program that ended before the call above left the worker to another parent; alone in
    // a PID namespace of its own, the worker sees no parent, and a program gone has closed its
    // end of the pipe.
    if (in_worker_namespaces()) {
        pollfd pipe{STDIN_FILENO, POLLRDHUP, 0};
        return poll(&pipe, 1, 0) == 0;
    }
    return parent && std::strtoll(parent, nullptr, 10) == getppid();
}

bool confine_worker(std::size_t memory_for_work) {
    if (!limit_memory(memory_for_work))
        return false;
    // A crash leaves no image of the worker's memory, and no other process of the user may
    // read or trace it.
    const rlimit no_core{0, 0};
    if (setrlimit(RLIMIT_CORE, &no_core) != 0 || prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return false;
#ifdef LUMOTRA_SANITIZED
    // A report must still be written and its stack read once nothing may be opened.
    __sanitizer_sandbox_on_notify(nullptr);
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(STDERR_FILENO)));
#endif
    // Alone in namespaces of its own (worker_namespaces_linux.h): its root becomes an empty
    // folder, now that every library it needs is in and nothing more is read of /proc.
    if (in_worker_namespaces() && !enter_empty_root())
        return false;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    return install_worker_call_filter();
}

} // namespace lumotra
