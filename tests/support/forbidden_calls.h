#pragma once

// What the test build of the picture worker (forbidden_calls_worker, support/forbidden_calls.cpp)
// tries once it is confined: for a picture first_forbidden_width + n pixels wide, call n below,
// made as the raw system call. It writes the outcome to standard error as one line,
//   forbidden call N: RESULT ERRNO
// and then scans the picture as zbar does. A call that kills the worker writes nothing.
namespace lumotra::test {

enum class Forbidden_call {
    // Files: the file LUMOTRA_TEST_WALL_FILE names (held open since before the confinement for
    // the calls that take a descriptor) and its folder.
    fchmodat2,
    fchmod,
    futimesat,
    setxattr,
    removexattr,
    open_tree,
    name_to_handle_at,
    inotify_init,
    // Mounts and namespaces.
    fsopen,
    fspick,
    mount_setattr,
    unshare,
    setns,
    // The process LUMOTRA_TEST_WALL_PROCESS names: signalled as the worker's terminal gets
    // input (F_SETOWN with F_SETSIG), made nicer, moved to one CPU, signalled.
    fcntl_setown,
    setpriority,
    sched_setaffinity,
    kill,
    tgkill,
    // The terminal that is the worker's standard error: a character pushed into its input.
    tiocsti,
    // SysV objects under the key LUMOTRA_TEST_WALL_KEY, and a POSIX queue of that number.
    shmget,
    msgget,
    semget,
    mq_open,
    // The worker's own ties: to die with its parent, not to be dumped or traced.
    pdeathsig_cleared,
    dumpable_set,
    // Processes and code of its own: a copy of itself by clone and by clone3, a mapping that
    // may run code, and a page made runnable.
    fork,
    clone3,
    executable_mapping,
    executable_protection,
    // The system.
    syslog,
    acct,
    swapoff,
    reboot,
    quotactl,
    setuid,
    // Wider than the worker needs: a priority-inheriting lock, mappings and protections it
    // never asks for, a thread and what a new thread asks, another process's CPU clock, the
    // system's process count and uptime.
    futex_lock_pi,
    futex_unlock_pi,
    futex_cmp_requeue_pi,
    mmap_growsdown,
    mmap_populate,
    mmap_hugetlb,
    mprotect_growsdown,
    mprotect_sem,
    thread,
    set_robust_list,
    rseq,
    eventfd2,
    thread_name,
    other_cpu_clock,
    sysinfo,
    // What only an attack makes: tracing or reading another process, the kernel's BPF, perf,
    // userfaultfd and io_uring paths, its keyrings, loading a kernel or a module.
    ptrace,
    process_vm_readv,
    bpf,
    perf_event_open,
    userfaultfd,
    io_uring_setup,
    keyctl,
    add_key,
    request_key,
    kexec_load,
    init_module,
    // Calls by other numbers: the x32 ones, and the 32-bit ones (int 0x80).
    x32_call,
    i386_call,
    // Not forbidden: abort(), which glibc makes by sending SIGABRT to the calling thread.
    abort,
    // Not forbidden: closes inherited_descriptor, which the worker must have closed itself.
    close_inherited,
    // Not forbidden, what it sees: its own process id (1 alone in a PID namespace of its own),
    // and how many entries of its environment are not the tests' own settings.
    own_process_id,
    foreign_environment,
    count
};

inline constexpr int first_forbidden_width = 400;

// A descriptor a test leaves open into the worker it starts.
inline constexpr int inherited_descriptor = 7;

// The extended attribute the file carries before the worker starts, which removexattr tries to
// take away; setxattr tries to add another.
inline constexpr char kept_attribute[] = "user.lumotra.kept";
inline constexpr char added_attribute[] = "user.lumotra.added";

// The name of the POSIX queue for a key.
inline constexpr char queue_name_format[] = "/lumotra-wall-%d";

} // namespace lumotra::test
