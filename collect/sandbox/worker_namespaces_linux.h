#pragma once

#include <sys/types.h>

namespace lumotra {

// Linux: a picture worker alone in namespaces of its own, where the system lets an
// unprivileged program make them: a user namespace in which it is root over nothing of the
// system's, a PID namespace in which it is the only process, a network namespace with no
// interface up, an IPC namespace, and a mount namespace in which, once its libraries are
// loaded, its root is an empty folder it cannot leave (worker_confinement.h). Chromium's
// renderer stands in the same (sandbox/linux/services/namespace_sandbox.cc).

// The program's side. Whether the system lets this program make them all, and the worker make
// its root empty there: tried once, in a child of its own, and kept. Where it does not (a
// kernel without them, a policy that refuses them to unprivileged programs, such as Ubuntu
// 24.04's AppArmor default, a container), workers start without them, under their filter
// alone, and the developers' output says so once.
bool worker_namespaces_available();

// Starts `program` with `argv` and `envp` in namespaces of its own, its standard input and
// output `io_fd` and its standard error `error_fd` (or /dev/null), every other descriptor
// closed before it runs. The worker's process id as this program sees it, or -1.
pid_t spawn_in_worker_namespaces(const char* program, char* const argv[], char* const envp[],
                                 int io_fd, int error_fd);

// The worker's side, before its filter: true when it runs as the first process of a PID
// namespace of its own (as spawn_in_worker_namespaces starts it).
bool in_worker_namespaces();
// Makes the worker's root an empty, read-only folder, which it cannot leave, and drops every
// capability it holds in its user namespace. False when the system refused a step.
bool enter_empty_root();

} // namespace lumotra
