#pragma once

namespace lumotra {

// Linux: the system calls a confined picture worker may make, installed for every thread of
// the process and all it starts afterwards. What the worker was seen to make once its decoders
// are warm passes, some of it only with the arguments it was seen to pass (EPERM otherwise).
// Any other call (opening a file, making a socket, starting a program, signalling another
// process, and whatever a library newly makes) answers ENOSYS, as a kernel without it would:
// it fails where it is made rather than killing every check. Only a call of another
// architecture kills the worker, and the program starts another. False when the kernel
// refused the filter.
bool install_worker_call_filter();

} // namespace lumotra
