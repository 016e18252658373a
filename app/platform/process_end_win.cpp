#include "platform/process_end.h"

#include <cstdio>
#include <cstdlib>
#include <windows.h>

namespace lumotra {

void end_process_now(int status) {
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    std::_Exit(status); // not reached: TerminateProcess does not return for this process
}

} // namespace lumotra
