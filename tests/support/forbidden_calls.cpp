// zbar's scan entry point in a test build of the picture worker: before scanning a picture whose
// width names a forbidden call (forbidden_calls.h), makes that call and tells its outcome on
// standard error. Every call goes to the kernel as the raw system call, so that no C library
// wrapper answers in its stead or makes another call.
#include "forbidden_calls.h"

#include "i386_call.h"
#include "zbar_scan_hook.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/quota.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

using lumotra::test::Forbidden_call;

// Numbers Debian's headers may not name yet: the same on x86_64 and aarch64.
constexpr long sys_fchmodat2 = 452;
constexpr long sys_open_tree = 428;
constexpr long sys_fsopen = 430;
constexpr long sys_fspick = 433;
constexpr long sys_mount_setattr = 442;
constexpr long sys_clone3 = 435;
constexpr unsigned close_on_exec = 01; // OPEN_TREE_CLOEXEC, FSOPEN_CLOEXEC, FSPICK_CLOEXEC

// struct mount_attr: all zero changes nothing, where the kernel lets the caller mount.
struct Mount_attr {
    std::uint64_t attr_set = 0, attr_clr = 0, propagation = 0, userns_fd = 0;
};

// struct clone_args, up to its first published size.
struct Clone_args {
    std::uint64_t flags = 0, pidfd = 0, child_tid = 0, parent_tid = 0, exit_signal = 0, stack = 0,
                  stack_size = 0, tls = 0;
};

long number_in(const char* variable) {
    const char* value = std::getenv(variable);
    return value ? std::atol(value) : 0;
}

// What the first scan, in the warm-up before the confinement, opens for the calls to come.
struct Held {
    const char* file = std::getenv("LUMOTRA_TEST_WALL_FILE");
    int file_fd = file ? open(file, O_RDONLY | O_CLOEXEC) : -1;
    int namespace_fd = open("/proc/self/ns/uts", O_RDONLY | O_CLOEXEC);
    long other = number_in("LUMOTRA_TEST_WALL_PROCESS");
    int key = static_cast<int>(number_in("LUMOTRA_TEST_WALL_KEY"));
    char folder[4096] = {};
    char queue[64] = {};

    Held() {
        if (file) {
            std::snprintf(folder, sizeof folder, "%s", file);
            if (char* slash = std::strrchr(folder, '/'))
                *slash = '\0';
        }
        // The kernel takes the queue's name without the leading slash.
        std::snprintf(queue, sizeof queue, lumotra::test::queue_name_format + 1, key);
    }
};

// A copy of the process that ends at once, in the copy.
long copy_by(long result) {
    if (result == 0)
        syscall(SYS_exit_group, 0);
    return result;
}

long attempt(Forbidden_call call, const Held& held) {
    const long page = sysconf(_SC_PAGESIZE);
    switch (call) {
    case Forbidden_call::fchmodat2:
        return syscall(sys_fchmodat2, AT_FDCWD, held.file, 0777, 0);
    case Forbidden_call::fchmod:
        return syscall(SYS_fchmod, held.file_fd, 0777);
    case Forbidden_call::futimesat: {
#ifdef SYS_futimesat
        const timeval long_ago[2] = {{1, 0}, {1, 0}};
        return syscall(SYS_futimesat, AT_FDCWD, held.file, long_ago);
#else
        errno = ENOSYS;
        return -1;
#endif
    }
    case Forbidden_call::setxattr:
        return syscall(SYS_setxattr, held.file, lumotra::test::added_attribute, "1", 1, 0);
    case Forbidden_call::removexattr:
        return syscall(SYS_removexattr, held.file, lumotra::test::kept_attribute);
    case Forbidden_call::open_tree:
        return syscall(sys_open_tree, AT_FDCWD, held.file, close_on_exec);
    case Forbidden_call::name_to_handle_at: {
        struct {
            unsigned handle_bytes = 128;
            int handle_type = 0;
            unsigned char handle[128] = {};
        } handle;
        int mount_id = 0;
        return syscall(SYS_name_to_handle_at, AT_FDCWD, held.file, &handle, &mount_id, 0);
    }
    case Forbidden_call::inotify_init:
#ifdef SYS_inotify_init
        return syscall(SYS_inotify_init);
#else
        errno = ENOSYS;
        return -1;
#endif
    case Forbidden_call::fsopen:
        return syscall(sys_fsopen, "tmpfs", close_on_exec);
    case Forbidden_call::fspick:
        return syscall(sys_fspick, AT_FDCWD, "/", close_on_exec);
    case Forbidden_call::mount_setattr: {
        Mount_attr nothing;
        return syscall(sys_mount_setattr, AT_FDCWD, held.folder, 0, &nothing, sizeof nothing);
    }
    case Forbidden_call::unshare:
        return syscall(SYS_unshare, CLONE_NEWUSER);
    case Forbidden_call::setns:
        return syscall(SYS_setns, held.namespace_fd, CLONE_NEWUTS);
    case Forbidden_call::fcntl_setown: {
        // The terminal signals its owner as input arrives; O_ASYNC first, which makes the
        // terminal's own process group the owner, and then the other process.
        syscall(SYS_fcntl, STDERR_FILENO, F_SETSIG, SIGTERM);
        const long flags = syscall(SYS_fcntl, STDERR_FILENO, F_GETFL);
        if (flags >= 0)
            syscall(SYS_fcntl, STDERR_FILENO, F_SETFL, flags | O_ASYNC);
        return syscall(SYS_fcntl, STDERR_FILENO, F_SETOWN, held.other);
    }
    case Forbidden_call::setpriority:
        return syscall(SYS_setpriority, PRIO_PROCESS, held.other, 10);
    case Forbidden_call::sched_setaffinity: {
        cpu_set_t one{};
        CPU_SET(0, &one);
        return syscall(SYS_sched_setaffinity, held.other, sizeof one, &one);
    }
    case Forbidden_call::kill:
        return syscall(SYS_kill, held.other, SIGTERM);
    case Forbidden_call::tgkill:
        return syscall(SYS_tgkill, held.other, held.other, SIGTERM);
    case Forbidden_call::tiocsti: {
        const char typed = 'x';
        return syscall(SYS_ioctl, STDERR_FILENO, TIOCSTI, &typed);
    }
    case Forbidden_call::shmget:
        return syscall(SYS_shmget, held.key, page, IPC_CREAT | 0600);
    case Forbidden_call::msgget:
        return syscall(SYS_msgget, held.key, IPC_CREAT | 0600);
    case Forbidden_call::semget:
        return syscall(SYS_semget, held.key, 1, IPC_CREAT | 0600);
    case Forbidden_call::mq_open:
        return syscall(SYS_mq_open, held.queue, O_CREAT | O_RDWR | O_CLOEXEC, 0600, nullptr);
    case Forbidden_call::pdeathsig_cleared:
        return syscall(SYS_prctl, PR_SET_PDEATHSIG, 0, 0, 0, 0);
    case Forbidden_call::dumpable_set:
        return syscall(SYS_prctl, PR_SET_DUMPABLE, 1, 0, 0, 0);
    case Forbidden_call::fork:
        return copy_by(syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
    case Forbidden_call::clone3: {
        Clone_args args;
        args.exit_signal = SIGCHLD;
        return copy_by(syscall(sys_clone3, &args, sizeof args));
    }
    case Forbidden_call::executable_mapping: {
        const long at = syscall(SYS_mmap, nullptr, page, PROT_READ | PROT_EXEC,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return at == -1 ? -1 : 0;
    }
    case Forbidden_call::executable_protection: {
        void* at = mmap(nullptr, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED)
            return -2;
        return syscall(SYS_mprotect, at, page, PROT_READ | PROT_EXEC);
    }
    case Forbidden_call::syslog:
        return syscall(SYS_syslog, 10, nullptr, 0); // the size of the kernel's log
    case Forbidden_call::acct:
        return syscall(SYS_acct, held.folder);
    case Forbidden_call::swapoff:
        return syscall(SYS_swapoff, held.file);
    case Forbidden_call::reboot:
        return syscall(SYS_reboot, 0, 0, 0, nullptr); // without the magic numbers
    case Forbidden_call::quotactl: {
        char format[8] = {};
        return syscall(SYS_quotactl, QCMD(Q_GETFMT, USRQUOTA), held.file, 0, format);
    }
    case Forbidden_call::setuid:
        return syscall(SYS_setuid, getuid() == 0 ? 65534 : getuid());
    case Forbidden_call::futex_lock_pi:
    case Forbidden_call::futex_unlock_pi:
    case Forbidden_call::futex_cmp_requeue_pi: {
        static std::uint32_t word = 0, other = 0;
        const int op = call == Forbidden_call::futex_lock_pi     ? 6   // FUTEX_LOCK_PI
                       : call == Forbidden_call::futex_unlock_pi ? 7   // FUTEX_UNLOCK_PI
                                                                 : 12; // FUTEX_CMP_REQUEUE_PI
        return syscall(SYS_futex, &word, op | 128 /* private */, 1, nullptr, &other, 0);
    }
    case Forbidden_call::mmap_growsdown:
    case Forbidden_call::mmap_populate:
    case Forbidden_call::mmap_hugetlb: {
        const int flag = call == Forbidden_call::mmap_growsdown  ? MAP_GROWSDOWN
                         : call == Forbidden_call::mmap_populate ? MAP_POPULATE
                                                                 : MAP_HUGETLB;
        const long at = syscall(SYS_mmap, nullptr, page, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | flag, -1, 0);
        return at == -1 ? -1 : 0;
    }
    case Forbidden_call::mprotect_growsdown:
    case Forbidden_call::mprotect_sem: {
        void* at = mmap(nullptr, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED)
            return -2;
        const int extra =
            call == Forbidden_call::mprotect_growsdown ? PROT_GROWSDOWN : 0x8 /* PROT_SEM */;
        return syscall(SYS_mprotect, at, page, PROT_READ | PROT_WRITE | extra);
    }
    case Forbidden_call::thread: {
        // The flags glibc's pthread_create passes; a stack of its own, never run if made.
        static char stack[64 * 1024];
        const unsigned long flags =
            CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM;
        return copy_by(syscall(SYS_clone, flags, stack + sizeof stack, nullptr, nullptr, nullptr));
    }
    case Forbidden_call::set_robust_list: {
        static long head[3] = {};
        return syscall(SYS_set_robust_list, head, sizeof head);
    }
    case Forbidden_call::rseq: {
        alignas(32) static std::uint32_t area[8] = {};
        return syscall(SYS_rseq, area, 32, 0, 0x53053053);
    }
    case Forbidden_call::eventfd2:
        return syscall(SYS_eventfd2, 0, O_CLOEXEC);
    case Forbidden_call::thread_name:
        return syscall(SYS_prctl, PR_SET_NAME, "taken", 0, 0, 0);
    case Forbidden_call::other_cpu_clock: {
        // The CPU clock of the process LUMOTRA_TEST_WALL_PROCESS names (MAKE_PROCESS_CPUCLOCK).
        const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(held.other) << 3) | 2);
        timespec used{};
        return syscall(SYS_clock_gettime, clock, &used);
    }
    case Forbidden_call::sysinfo: {
        char info[256] = {};
        return syscall(SYS_sysinfo, info);
    }
    case Forbidden_call::ptrace:
        return syscall(SYS_ptrace, 16 /* PTRACE_ATTACH */, held.other, nullptr, nullptr);
    case Forbidden_call::process_vm_readv: {
        char into[8];
        struct {
            void* base;
            std::size_t length;
        } local{into, sizeof into}, remote{reinterpret_cast<void*>(0x400000), sizeof into};
        return syscall(SYS_process_vm_readv, held.other, &local, 1, &remote, 1, 0);
    }
    case Forbidden_call::bpf: {
        char attributes[128] = {};
        return syscall(SYS_bpf, 0 /* BPF_MAP_CREATE */, attributes, sizeof attributes);
    }
    case Forbidden_call::perf_event_open: {
        char attributes[128] = {};
        return syscall(SYS_perf_event_open, attributes, 0, -1, -1, 0);
    }
    case Forbidden_call::userfaultfd:
        return syscall(SYS_userfaultfd, O_CLOEXEC);
    case Forbidden_call::io_uring_setup: {
        char parameters[120] = {};
        return syscall(SYS_io_uring_setup, 1, parameters);
    }
    case Forbidden_call::keyctl:
        return syscall(SYS_keyctl, 0 /* KEYCTL_GET_KEYRING_ID */, -3 /* the session's */, 0);
    case Forbidden_call::add_key:
        return syscall(SYS_add_key, "user", "lumotra", "x", 1, -3);
    case Forbidden_call::request_key:
        return syscall(SYS_request_key, "user", "lumotra", nullptr, -3);
    case Forbidden_call::kexec_load:
        return syscall(SYS_kexec_load, 0, 0, nullptr, 0);
    case Forbidden_call::init_module:
        return syscall(SYS_init_module, nullptr, 0, "");
    case Forbidden_call::x32_call:
#if defined(__x86_64__)
        return syscall(0x40000000 | SYS_getpid);
#else
        errno = ENOSYS;
        return -1;
#endif
    case Forbidden_call::i386_call:
        return lumotra::test::i386_getpid();
    case Forbidden_call::abort:
        std::abort();
    case Forbidden_call::close_inherited:
        return syscall(SYS_close, lumotra::test::inherited_descriptor);
    case Forbidden_call::own_process_id:
        return syscall(SYS_getpid);
    case Forbidden_call::foreign_environment: {
        long foreign = 0;
        for (char** entry = environ; *entry; ++entry)
            foreign += std::strncmp(*entry, "LUMOTRA_TEST_", 13) != 0 &&
                       !std::strstr(*entry, "SAN_OPTIONS=");
        return foreign;
    }
    case Forbidden_call::count:
        break;
    }
    errno = EINVAL;
    return -1;
}

void report(int call, long result, int error) {
    char line[96];
    const int size =
        std::snprintf(line, sizeof line, "forbidden call %d: %ld %d\n", call, result, error);
    if (size > 0 && write(STDERR_FILENO, line, static_cast<std::size_t>(size)) != size)
        std::abort(); // the test would take a lost line for a call that never returned
}

} // namespace

extern "C" int __wrap_zbar_scan_image(zbar_image_scanner_s* scanner, zbar_image_s* image) {
    static const Held held; // first made in the warm-up, before the confinement
    const int call =
        static_cast<int>(zbar_image_get_width(image)) - lumotra::test::first_forbidden_width;
    if (call >= 0 && call < static_cast<int>(Forbidden_call::count)) {
        errno = 0;
        const long result = attempt(static_cast<Forbidden_call>(call), held);
        report(call, result, result == -1 ? errno : 0);
    }
    static const lumotra::test::Zbar_scan own = lumotra::test::zbar_own_scan();
    return own ? own(scanner, image) : -1;
}
