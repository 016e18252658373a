#pragma once

#include "sandbox/owned_handle_win.h"

#include <cstddef>
#include <string>
#include <windows.h>

namespace lumotra {

// A picture worker's process, running confined, and its job: closing the job ends it.
struct Launched_worker {
    Owned_handle process;
    Owned_handle job;
    // With no process: whether the system refused a wall, rather than found no program.
    bool walls_refused = false;
};

// What the worker inherits: its end of the pipe and its handle of the section, nothing else.
struct Inherited_handles {
    HANDLE pipe;
    HANDLE section;
};

// Starts the worker `path` with `command` and `startup` (its standard handles, which the
// caller set) confined: suspended on its lockdown token with its mitigations
// (worker_mitigations_win.h), inheriting `inherited` alone, on the workers' desktop, in a job
// of its own that lets it commit `memory_for_work` and its own, its main thread on the
// warm-up's token, then in the workers' lowbox, its loader on its main thread alone
// (worker_loader_win.h), checked from outside, and resumed. Nothing when the system refused a
// step, which the debugger output tells once; the worker then never ran.
Launched_worker launch_confined_worker(const std::wstring& path, const std::wstring& command,
                                       STARTUPINFOEXW& startup, Inherited_handles inherited,
                                       std::size_t memory_for_work);

// Tells the debugger output, once, that the system refused the worker `wall`.
void tell_refused_wall(const wchar_t* wall);

} // namespace lumotra
