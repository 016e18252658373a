#pragma once

#include <windows.h>

namespace lumotra {

// What became of the loader's threads in a suspended worker.
enum class Loader_threads {
    one,         // the loader maps its libraries on the main thread alone
    not_offered, // the system's parameters have no such field: it has no parallel loader
    refused,     // the field is there and the write did not hold
};

// Before a suspended worker runs: has its loader map every library on the main thread, which
// holds the warm-up's token, and on no thread of the loader's pool, which would run on the
// lockdown token and be refused every DLL outside KnownDLLs. `process` needs
// PROCESS_QUERY_INFORMATION, PROCESS_VM_READ, PROCESS_VM_WRITE and PROCESS_VM_OPERATION: the
// handle CreateProcess gives has PROCESS_ALL_ACCESS ("Process Security and Access Rights").
Loader_threads load_on_one_thread(HANDLE process);

} // namespace lumotra
