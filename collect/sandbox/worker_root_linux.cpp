#include "sandbox/worker_namespaces_linux.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lumotra {

// System calls alone: the program's probe runs this in the child of a raw clone of a process
// with many threads, where the C library's state is not to be trusted.
bool enter_empty_root() {
    constexpr unsigned long hidden = MS_NOSUID | MS_NODEV | MS_NOEXEC;
    // Nothing of this namespace's mounts goes back to the system's; then an empty tmpfs over
    // /tmp (every Linux has one) becomes the root, and the old root goes.
    if (syscall(SYS_mount, nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        syscall(SYS_mount, "none", "/tmp", "tmpfs", hidden, "size=16k,nr_inodes=8,mode=0700") !=
            0 ||
        syscall(SYS_mkdirat, AT_FDCWD, "/tmp/old", 0700) != 0 ||
        syscall(SYS_pivot_root, "/tmp", "/tmp/old") != 0 || syscall(SYS_chdir, "/") != 0 ||
        syscall(SYS_umount2, "/old", MNT_DETACH) != 0 ||
        syscall(SYS_unlinkat, AT_FDCWD, "/old", AT_REMOVEDIR) != 0 ||
        syscall(SYS_mount, nullptr, "/", nullptr, MS_REMOUNT | MS_RDONLY | hidden, nullptr) != 0)
        return false;
    // Root of its user namespace no more: no capability, now or after an exec.
    // CAP_SETPCAP, which dropping takes, goes last.
    for (long cap = 0; cap <= 64; ++cap) {
        const long which = cap == 64 ? CAP_SETPCAP : cap;
        if (which == CAP_SETPCAP && cap != 64)
            continue;
        if (syscall(SYS_prctl, PR_CAPBSET_DROP, which, 0, 0, 0) != 0 && errno != EINVAL)
            return false;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    return syscall(SYS_capset, &header, none) == 0;
}

bool in_worker_namespaces() {
    return getpid() == 1;
}

} // namespace lumotra
