// Preloaded into the suite under ThreadSanitizer only (scripts/sanitize.sh). QProcess starts a
// child with clone(CLONE_VM | CLONE_VFORK), through glibc's clone() or through syscall(): the
// child then runs on the parent's memory until it execs, which ThreadSanitizer does not model
// (it loses track of the parent's locks, or crashes). Without those two flags the clone is an
// ordinary fork, which the sanitizer's runtime copes with; the child execs at once as before.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sched.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <sys/types.h>

static const long shared_memory = CLONE_VM | CLONE_VFORK;

typedef long (*syscall_fn)(long, ...);
typedef int (*clone_fn)(int (*)(void*), void*, int, void*, ...);

long syscall(long number, ...) {
    static syscall_fn real;
    if (!real)
        real = (syscall_fn)dlsym(RTLD_NEXT, "syscall");
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (int i = 0; i < 6; ++i)
        a[i] = va_arg(ap, long);
    va_end(ap);
    if (number == SYS_clone && (a[0] & shared_memory) == shared_memory)
        a[0] &= ~shared_memory;
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
    static clone_fn real;
    if (!real)
        real = (clone_fn)dlsym(RTLD_NEXT, "clone");
    va_list ap;
    va_start(ap, arg);
    pid_t* parent_tid = va_arg(ap, pid_t*);
    void* tls = va_arg(ap, void*);
    pid_t* child_tid = va_arg(ap, pid_t*);
    va_end(ap);
    if ((flags & shared_memory) == shared_memory)
        flags &= ~(int)shared_memory;
    return real(fn, stack, flags, arg, parent_tid, tls, child_tid);
}
