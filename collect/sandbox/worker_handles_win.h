#pragma once

#include <windows.h>

namespace lumotra {

// What a confined worker may hold of what it opened, or was given, before its walls: on top of
// what its token lets it open, a handle is a right of its own. It may hold its pipe, its
// section and the system's own objects (events, its desktop, KnownDLLs' directory), and of
// files, keys, processes and threads only those that give it nothing: its pipe (`pipe`, its
// standard input and output), its current directory's handle at traverse access, a key of the
// machine's opened for reading, and itself and its own threads.

// Lets advapi32 go of the keys it cached while the warm-up's token read them (Chromium's
// target_services.cc: FlushCachedRegHandles, then RegDisablePredefinedCache for the user's
// own). False when the system refused it.
bool flush_cached_keys();

// Whether the worker holds no handle beyond those; false when it does, or the system cannot
// list them though it offers the list.
bool holds_only_its_own_handles(HANDLE pipe);

} // namespace lumotra
