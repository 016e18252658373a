#include "sandbox/worker_call_filter.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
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
// A call that only an attack makes: the worker ends there, and the program tells its
// developers what ended it (SIGSYS).
constexpr std::uint32_t killed = SECCOMP_RET_KILL_PROCESS;

// What the worker maps: its heap's large blocks, readable and writable, private, anonymous.
// MAP_NORESERVE and MAP_FIXED for glibc's and the sanitizers' own reservations, MAP_STACK as
// glibc marks a stack; no MAP_GROWSDOWN, MAP_POPULATE, MAP_HUGETLB, MAP_LOCKED or MAP_SHARED.
// Chromium's baseline masks mmap's flags and protections alike (sandbox/linux/seccomp-bpf-
// helpers/syscall_parameters_restrictions.cc, RestrictMmapFlags and RestrictMprotectFlags).
constexpr std::uint32_t mapping_flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED |
                                        MAP_STACK
#ifdef LUMOTRA_SANITIZED
                                        | MAP_FIXED_NOREPLACE
#endif
    ;
// Readable and writable, or neither (a guard page): never PROT_EXEC, PROT_GROWSDOWN, PROT_SEM.
constexpr std::uint32_t protections = PROT_READ | PROT_WRITE;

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

// Allowed when argument `arg` has no bit outside `bits` and argument `arg2` (if not -1) none
// outside `bits2`; refused otherwise.
Code within_bits(int arg, std::uint32_t bits, int arg2 = -1, std::uint32_t bits2 = 0) {
    if (arg2 < 0)
        return {load(low_word(arg)), jump(BPF_JSET, ~bits, 1, 0), give(allowed), give(refused)};
    return {load(low_word(arg)),  jump(BPF_JSET, ~bits, 3, 0),
            load(low_word(arg2)), jump(BPF_JSET, ~bits2, 1, 0),
            give(allowed),        give(refused)};
}

// The argument with `ignored` bits cleared: allowed when one of `values`, the worker killed
// when one of `fatal`, `otherwise` else.
Code masked_choice(int arg, std::uint32_t ignored, std::initializer_list<std::uint32_t> values,
                   std::initializer_list<std::uint32_t> fatal, std::uint32_t otherwise) {
    Code code{load(low_word(arg)), BPF_STMT(BPF_ALU | BPF_AND | BPF_K, ~ignored)};
    const auto tests = static_cast<std::uint8_t>(values.size() + fatal.size());
    std::uint8_t at = 0;
    // After the tests: otherwise, killed, allowed.
    for (const std::uint32_t value : values)
        code.push_back(jump(BPF_JEQ, value, static_cast<std::uint8_t>(tests - at++ + 1), 0));
    for (const std::uint32_t value : fatal)
        code.push_back(jump(BPF_JEQ, value, static_cast<std::uint8_t>(tests - at++), 0));
    code.push_back(give(otherwise));
    code.push_back(give(killed));
    code.push_back(give(allowed));
    return code;
}

// glibc's locks and condition variables, private or shared, on either clock. A priority-
// inheriting operation is only an attack's (the requeue-PI path is that of CVE-2014-3153):
// it ends the worker. Chromium's baseline allows the same (RestrictFutex).
Code futex_rule() {
    return masked_choice(1, FUTEX_PRIVATE_FLAG | FUTEX_CLOCK_REALTIME,
                         {FUTEX_WAIT, FUTEX_WAKE, FUTEX_REQUEUE, FUTEX_CMP_REQUEUE, FUTEX_WAKE_OP,
                          FUTEX_WAIT_BITSET, FUTEX_WAKE_BITSET},
                         {FUTEX_LOCK_PI, FUTEX_UNLOCK_PI, FUTEX_TRYLOCK_PI, FUTEX_WAIT_REQUEUE_PI,
                          FUTEX_CMP_REQUEUE_PI, 13 /* FUTEX_LOCK_PI2 */},
                         unknown);
}

// The wall and monotonic clocks of the system, and this process's and thread's CPU time; not
// another process's CPU clock, which tells what it runs. Chromium's baseline allows the same
// (RestrictClockID).
Code clock_rule() {
    return masked_choice(0, 0,
                         {CLOCK_REALTIME, CLOCK_MONOTONIC, CLOCK_PROCESS_CPUTIME_ID,
                          CLOCK_THREAD_CPUTIME_ID, CLOCK_MONOTONIC_RAW, CLOCK_REALTIME_COARSE,
                          CLOCK_MONOTONIC_COARSE, CLOCK_BOOTTIME},
                         {}, refused);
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
// serve every kind of picture), with why it makes it; the most frequent first. It makes no
// thread once confined: the strip conversion keeps Qt's pool unused, and the pool's one thread
// is made before (worker_threads.h). So clone is refused, and clone3, set_robust_list, rseq
// and eventfd2, which only a new thread makes, answer ENOSYS; sysinfo too (glibc's qsort,
// which asks it how much memory there is, takes a failure for plenty).
std::vector<Rule> rules(pid_t self) {
    std::vector<Rule> out = {
        {SYS_read, answer(allowed)},                               // the program's requests
        {SYS_write, answer(allowed)},                              // the replies; stderr
        {SYS_brk, answer(allowed)},                                // the heap
        {SYS_mmap, within_bits(2, protections, 3, mapping_flags)}, // large pictures
        {SYS_munmap, answer(allowed)},                             // their end
        {SYS_mprotect, within_bits(2, protections)},               // a heap's arena that grows
        {SYS_madvise, advice_rule()},
        {SYS_futex, futex_rule()},             // locks
        {SYS_rt_sigprocmask, answer(allowed)}, // abort()
        {SYS_clone, answer(refused)},          // no thread, no process
        {SYS_prctl, answer(refused)},          // nothing to change of itself
        {SYS_close, answer(allowed)},
        {SYS_exit, answer(allowed)},
        {SYS_exit_group, answer(allowed)},      // the worker's end
        {SYS_rt_sigaction, answer(allowed)},    // abort()
        {SYS_rt_sigreturn, answer(allowed)},    // the end of a signal handler
        {SYS_restart_syscall, answer(allowed)}, // a wait a signal interrupted
        {SYS_clock_gettime, clock_rule()},      // where there is no vDSO
        {SYS_clock_getres, clock_rule()},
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
    // Calls that only an attack makes, at the kernel's least-trodden paths or against other
    // processes: the worker ends (as Chromium's renderer does, CrashSIGSYS).
    for (const long call : {SYS_ptrace,
                            SYS_bpf,
                            SYS_perf_event_open,
                            SYS_userfaultfd,
                            SYS_io_uring_setup,
                            SYS_io_uring_enter,
                            SYS_io_uring_register,
                            SYS_keyctl,
                            SYS_add_key,
                            SYS_request_key,
                            SYS_unshare,
                            SYS_setns,
                            SYS_mount,
                            SYS_umount2,
                            SYS_pivot_root,
                            SYS_fsopen,
                            SYS_fsconfig,
                            SYS_fsmount,
                            SYS_fspick,
                            SYS_move_mount,
                            SYS_open_tree,
                            SYS_mount_setattr,
                            SYS_kexec_load,
                            SYS_kexec_file_load,
                            SYS_init_module,
                            SYS_finit_module,
                            SYS_delete_module,
                            SYS_process_vm_readv,
                            SYS_process_vm_writev})
        out.push_back({call, answer(killed)});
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
