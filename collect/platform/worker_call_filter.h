#pragma once

namespace lumotra {

// Linux: the system calls a confined picture worker may make, installed for every thread of
// the process and all it starts afterwards. What the worker was seen to make once its decoders
// are warm passes, some of it only with the arguments it was seen to pass (EPERM otherwise). A
// call no decoder has any business making (opening a file, making a socket, starting a
// program, signalling another process) and a call of another architecture kill the worker, and
// the program starts another. Any other call answers ENOSYS, as a kernel without it would: a
// library that newly makes one meets a failing call rather than a killed worker. False when
// the kernel refused the filter.
bool install_worker_call_filter();

} // namespace lumotra
