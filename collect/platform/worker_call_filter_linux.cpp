#include "platform/worker_call_filter.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUMOTRA_SANITIZED 1
#endif

namespace lumotra {

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t own_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t own_arch = AUDIT_ARCH_AARCH64;
#else
#error "the worker's system call filter knows x86_64 and aarch64"
#endif

constexpr std::uint32_t allowed = SECCOMP_RET_ALLOW;
// A call the worker never makes, answered as a kernel that lacks it answers: glibc then takes
// the older way where it knows one (clone3 to clone).
constexpr std::uint32_t unknown = SECCOMP_RET_ERRNO | ENOSYS;
// A call the worker makes, asked for what the worker never asks.
constexpr std::uint32_t refused = SECCOMP_RET_ERRNO | EPERM;
constexpr std::uint32_t killed = SECCOMP_RET_KILL_PROCESS;

// glibc's pthread_create: a thread of this process, sharing its memory, files and handlers.
constexpr std::uint32_t thread_flags_needed =
    CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD;
constexpr std::uint32_t thread_flags_allowed = thread_flags_needed | CLONE_SYSVSEM | CLONE_SETTLS |
                                               CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID |
                                               CLONE_CHILD_SETTID;

using Code = std::vector<sock_filter>;

// The low 32 bits of a call's argument: all the kernel reads of an int argument, and of the
// flags of clone (exit signal included).
constexpr std::uint32_t low_word(int arg) {
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * arg +
                                      (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4));
}

sock_filter load(std::uint32_t at) {
    return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, at);
}

sock_filter give(std::uint32_t action) {
    return BPF_STMT(BPF_RET | BPF_K, action);
}

sock_filter jump(std::uint16_t test, std::uint32_t value, std::uint8_t if_true,
                 std::uint8_t if_false) {
    return BPF_JUMP(BPF_JMP | test | BPF_K, value, if_true, if_false);
}

// What follows a call's number once it matched. Every path through it ends in an answer.
Code answer(std::uint32_t action) {
    return {give(action)};
}

// Allowed when the argument is one of `values`; else `otherwise`.
Code when_one_of(int arg, std::initializer_list<std::uint32_t> values,
                 std::uint32_t otherwise = refused) {
    Code code{load(low_word(arg))};
    auto after = static_cast<std::uint8_t>(values.size());
    for (const std::uint32_t value : values)
        code.push_back(jump(BPF_JEQ, value, --after + 1, 0));
    code.push_back(give(otherwise));
    code.push_back(give(allowed));
    return code;
}

// Allowed when the argument has none of `bits`, refused otherwise.
Code without_bits(int arg, std::uint32_t bits) {
    return {load(low_word(arg)), jump(BPF_JSET, bits, 1, 0), give(allowed), give(refused)};
}

// Allowed when the flags make a thread of this process; another process is a worker starting
// a program of its own, and killed.
Code thread_flags_only() {
    return {load(low_word(0)),
            jump(BPF_JSET, ~thread_flags_allowed, 3, 0),
            BPF_STMT(BPF_ALU | BPF_AND | BPF_K, thread_flags_needed),
            jump(BPF_JEQ, thread_flags_needed, 0, 1),
            give(allowed),
            give(killed)};
}

struct Rule {
    long call;
    Code then;
};

// glibc hands back the stack of a thread that ended; a sanitizer also keeps its own maps out
// of core dumps and huge pages.
Code advice_rule() {
#ifdef LUMOTRA_SANITIZED
    return when_one_of(2, {MADV_DONTNEED, MADV_DONTDUMP, MADV_NOHUGEPAGE});
#else
    return when_one_of(2, {MADV_DONTNEED});
#endif
}

// Each call the worker was seen to make once confined (scripts/worker-calls.sh watches it
// serve every kind of picture), with why it makes it; the most frequent first.
std::vector<Rule> rules(pid_t self) {
    std::vector<Rule> out = {
        {SYS_futex, answer(allowed)},               // locks, and the pool's threads waiting
        {SYS_read, answer(allowed)},                // the program's requests
        {SYS_write, answer(allowed)},               // the replies, and messages to stderr
        {SYS_mmap, without_bits(2, PROT_EXEC)},     // large pictures, thread stacks
        {SYS_mprotect, without_bits(2, PROT_EXEC)}, // a thread stack past its guard page
        {SYS_munmap, answer(allowed)},              // their end
        {SYS_brk, answer(allowed)},                 // the heap
        {SYS_madvise, advice_rule()},
        {SYS_rt_sigprocmask, answer(allowed)},      // around a thread's start and end; abort()
        {SYS_clone, thread_flags_only()},           // Qt's pool converts large pictures in parts
        {SYS_clone3, answer(unknown)},              // which glibc then starts with clone
        {SYS_set_robust_list, answer(allowed)},     // a new thread's lock list
        {SYS_rseq, answer(allowed)},                // a new thread's restartable sequences
        {SYS_prctl, when_one_of(0, {PR_SET_NAME})}, // Qt names its pool's threads
        {SYS_eventfd2, answer(allowed)},            // each Qt thread's wake-up
        {SYS_close, answer(allowed)},               // closed as the thread ends
        {SYS_exit, answer(allowed)},                // a thread's end
        {SYS_exit_group, answer(allowed)},          // the worker's
        {SYS_rt_sigaction, answer(allowed)},        // glibc's handlers at the first thread; abort()
        {SYS_rt_sigreturn, answer(allowed)},        // the end of a signal handler
        {SYS_restart_syscall, answer(allowed)},     // a wait a signal interrupted, resumed
        {SYS_sysinfo, answer(allowed)},             // glibc's qsort asks how much memory there is
        {SYS_clock_gettime, answer(allowed)},       // where the clock source has no vDSO
        // abort() sends SIGABRT to its own thread, named by its own process id; a signal to
        // another process kills the worker (see `hostile`).
        {SYS_getpid, answer(allowed)},
        {SYS_gettid, answer(allowed)},
        {SYS_tgkill, when_one_of(0, {static_cast<std::uint32_t>(self)}, killed)},
    };
#ifdef LUMOTRA_SANITIZED
    // A sanitizer gives each new thread a stack for its signal handlers and reads its CPUs
    // (glibc's pthread_getattr_np, by the thread's own id, which the filter cannot tell from
    // another's: it only reads). ThreadSanitizer's own thread sleeps and reads the time.
    out.push_back({SYS_sigaltstack, answer(allowed)});
    out.push_back({SYS_sched_getaffinity, answer(allowed)});
    out.push_back({SYS_nanosleep, answer(allowed)});
    out.push_back({SYS_gettimeofday, answer(allowed)});
#endif
    return out;
}

// What a decoder has no business doing, whichever library makes the call: open, make or
// change a file or folder, make a socket, start a program, reach into another process or
// signal one, mount, change its limits, or open a way around the filter (io_uring works
// outside it). Such a worker is killed, and the program starts another.
constexpr long hostile[] = {
#ifdef SYS_open
    SYS_open,
    SYS_creat,
    SYS_link,
    SYS_unlink,
    SYS_symlink,
    SYS_rename,
    SYS_mkdir,
    SYS_rmdir,
    SYS_chmod,
    SYS_chown,
    SYS_lchown,
    SYS_mknod,
    SYS_fork,
    SYS_vfork,
    SYS_utimes,
    SYS_utime,
#endif
    SYS_openat,
    SYS_openat2,
    SYS_open_by_handle_at,
    SYS_linkat,
    SYS_unlinkat,
    SYS_symlinkat,
    SYS_renameat,
    SYS_renameat2,
    SYS_mkdirat,
    SYS_mknodat,
    SYS_fchmodat,
    SYS_fchownat,
    SYS_truncate,
    SYS_utimensat,
    SYS_socket,
    SYS_socketpair,
    SYS_connect,
    SYS_bind,
    SYS_listen,
    SYS_accept,
    SYS_accept4,
    SYS_execve,
    SYS_execveat,
    SYS_ptrace,
    SYS_process_vm_readv,
    SYS_process_vm_writev,
    SYS_kill,
    SYS_tkill,
    SYS_rt_sigqueueinfo,
    SYS_rt_tgsigqueueinfo,
    SYS_pidfd_open,
    SYS_pidfd_getfd,
    SYS_pidfd_send_signal,
    SYS_io_uring_setup,
    SYS_io_uring_enter,
    SYS_io_uring_register,
    SYS_mount,
    SYS_umount2,
    SYS_chroot,
    SYS_pivot_root,
    SYS_setrlimit,
    SYS_prlimit64,
    SYS_bpf,
    SYS_perf_event_open,
    SYS_userfaultfd,
    SYS_keyctl,
    SYS_add_key,
    SYS_request_key,
    SYS_memfd_create,
    SYS_fanotify_init,
    SYS_inotify_init1,
};

Code filter_program() {
    // A call of another architecture (a 32-bit one on x86_64) has other numbers: killed.
    Code program{load(offsetof(seccomp_data, arch)), jump(BPF_JEQ, own_arch, 1, 0), give(killed),
                 load(offsetof(seccomp_data, nr))};
#if defined(__x86_64__)
    // The x32 numbers reach the same calls by other numbers.
    program.push_back(jump(BPF_JGE, 0x40000000u, 0, 1));
    program.push_back(give(killed));
#endif
    for (const Rule& rule : rules(getpid())) {
        program.push_back(jump(BPF_JEQ, static_cast<std::uint32_t>(rule.call), 0,
                               static_cast<std::uint8_t>(rule.then.size())));
        program.insert(program.end(), rule.then.begin(), rule.then.end());
    }
    for (const long call : hostile) {
        program.push_back(jump(BPF_JEQ, static_cast<std::uint32_t>(call), 0, 1));
        program.push_back(give(killed));
    }
    program.push_back(give(unknown));
    return program;
}

} // namespace

bool install_worker_call_filter() {
    Code program = filter_program();
    const sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
    // Every thread at once: Qt's pool may hold some already.
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &fprog) == 0;
}

} // namespace lumotra
