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

// Starts the worker `path` with `command` and `startup` (its standard handles and the list of
// what it inherits, which the caller set) confined: suspended on its lockdown token, on the
// workers' desktop, in a job of its own that lets it commit `memory_for_work` and its own, its
// main thread on the warm-up's token, then in the workers' lowbox, checked from outside, and
// resumed. Nothing when the system refused a step, which the debugger output tells once; the
// worker then never ran.
Launched_worker launch_confined_worker(const std::wstring& path, const std::wstring& command,
                                       STARTUPINFOEXW& startup, std::size_t memory_for_work);

} // namespace lumotra
