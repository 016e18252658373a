#pragma once

namespace lumotra {

// Ends this process at once with `status`, after flushing the C streams: no destructor, exit
// handler or library clean-up runs, so threads still at work (a request, a picture) cannot
// hold it up or crash it on the way out. On Windows that is TerminateProcess: ending with
// _Exit would still run every DLL's detach code, which can wait for a lock that a killed
// worker holds, and leave a windowless process behind.
[[noreturn]] void end_process_now(int status);

} // namespace lumotra
