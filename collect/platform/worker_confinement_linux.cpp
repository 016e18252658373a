#include "platform/worker_confinement.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iconv.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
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

#if defined(__x86_64__)
constexpr unsigned own_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned own_arch = AUDIT_ARCH_AARCH64;
#else
#error "the worker's system call filter knows x86_64 and aarch64"
#endif

// What the worker may never call once confined: whatever opens, makes or changes a file or
// folder, makes or joins a socket, starts a program or a thread, reaches into another process,
// or opens a way around the filter (io_uring works outside it). A list of what is denied,
// not of what is allowed: the decoders are Debian's, updated under the program, and a
// system call a patched library newly makes must not kill every check.
constexpr std::array denied = {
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
    SYS_name_to_handle_at,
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
    SYS_clone,
    SYS_clone3,
    SYS_ptrace,
    SYS_process_vm_readv,
    SYS_process_vm_writev,
    SYS_kill,
    SYS_tkill,
    SYS_tgkill,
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

bool install_filter() {
    std::vector<sock_filter> program;
    const auto add = [&](sock_filter f) { program.push_back(f); };
    // A call of another architecture (a 32-bit one on x86_64) has other numbers: killed.
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, own_arch, 1, 0));
    add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
#if defined(__x86_64__)
    // The x32 numbers reach the same calls by other numbers.
    add(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));
    add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
#endif
    for (const long nr : denied) {
        add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
        add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    }
    add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog) == 0;
}

// zbar converts QR text with iconv, which loads a glibc module from disk for each character
// set the first time, and unloads one nobody holds. One descriptor per set zbar names, held
// for the worker's life, keeps each loaded before the filter forbids opening it.
void keep_charsets_loaded() {
    static const char* const sets[] = {"ISO8859-1",  "ISO8859-2",  "ISO8859-3",  "ISO8859-4",
                                       "ISO8859-5",  "ISO8859-6",  "ISO8859-7",  "ISO8859-8",
                                       "ISO8859-9",  "ISO8859-10", "ISO8859-11", "ISO8859-13",
                                       "ISO8859-14", "ISO8859-15", "ISO8859-16", "CP437",
                                       "SJIS",       "BIG-5",      "UTF-8"};
    for (const char* set : sets)
        (void)iconv_open("UTF-8", set); // never closed
}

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

// Room on top of the work's own bound for zbar's working copies and the allocator's slack.
constexpr long long headroom = 64ll << 20;

bool limit_memory(std::size_t memory_for_work) {
#ifdef LUMOTRA_SANITIZED
    (void)memory_for_work;
    return true; // the sanitizers reserve terabytes of address space for their shadow
#else
    const long long now = address_space_now();
    if (now < 0)
        return false;
    const auto most = static_cast<rlim_t>(now + static_cast<long long>(memory_for_work) + headroom);
    const rlimit limit{most, most};
    return setrlimit(RLIMIT_AS, &limit) == 0;
#endif
}

} // namespace

bool tie_worker_to_program(const char* parent) {
    // Nothing of the program's but the pipe: a descriptor another of its threads opened
    // without close-on-exec as this worker started is closed before anything else opens one.
    if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
        return false;
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        return false;
    // A program that ended before the call above left the worker to another parent.
    return parent && std::strtoll(parent, nullptr, 10) == getppid();
}

bool confine_worker(std::size_t memory_for_work) {
    keep_charsets_loaded();
    if (!limit_memory(memory_for_work))
        return false;
#ifdef LUMOTRA_SANITIZED
    // A report must still be written and its stack read once nothing may be opened.
    __sanitizer_sandbox_on_notify(nullptr);
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(STDERR_FILENO)));
#endif
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    return install_filter();
}

} // namespace lumotra
