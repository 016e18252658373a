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

// Allowed when the flags make a thread of this process; another process is refused.
Code thread_flags_only() {
    return {load(low_word(0)),
            jump(BPF_JSET, ~thread_flags_allowed, 3, 0),
            BPF_STMT(BPF_ALU | BPF_AND | BPF_K, thread_flags_needed),
            jump(BPF_JEQ, thread_flags_needed, 0, 1),
            give(allowed),
            give(refused)};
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
        // another process is refused.
        {SYS_getpid, answer(allowed)},
        {SYS_gettid, answer(allowed)},
        {SYS_tgkill, when_one_of(0, {static_cast<std::uint32_t>(self)})},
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
    // Whatever else: opening a file, a socket, a program, another process, a mount. A taken-
    // over worker gains nothing by it, and a call that a patched Debian library newly makes
    // fails where it is made rather than killing every check.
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
