#include "sandbox/worker_confinement.h"
#include "sandbox/worker_handles_win.h"
#include "sandbox/worker_mitigations_win.h"

#include <cstdlib>
#include <windows.h>

namespace lumotra {

namespace {

// Ends the worker with the exception's code: Windows would report the crash first, and Wine
// starts its debugger whatever the error mode says, which writes its report to the worker's
// output, the program's pipe.
LONG WINAPI end_on_crash(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

// On Windows the program confines the worker as it starts it (worker_process_win.cpp): a job
// that ends it with the program, bounds its memory and lets it start nothing, on a desktop of
// its own, on a lockdown token (worker_token_win.h) with its main thread on the warm-up's, with
// its mitigations from the start (worker_mitigations_win.h). The worker lets the warm-up's
// token go once warmed up, and adds what only a process can ask for itself.

bool tie_worker_to_program(const char*) {
    // A crash, an abort or a failed allocation ends the worker at once: no error box, no
    // debugger, no question about a missing disk. On a worker nobody sees, one would hold it
    // until the check's deadline, or show the user a box from a program they never started.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(end_on_crash);
    // The C runtime's messages (abort's) go to standard error, which is nowhere, not to a box.
    _set_error_mode(_OUT_TO_STDERR);
    return true;
}

namespace {

bool lower_to_lockdown() {
    // While the main thread still holds the warm-up's token, which may adjust the process's:
    // untrusted integrity, or the low one it started on where untrusted cannot be set.
    HANDLE own = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_DEFAULT, &own)) {
        BYTE untrusted[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof untrusted;
        TOKEN_MANDATORY_LABEL label{{untrusted, SE_GROUP_INTEGRITY}};
        if (CreateWellKnownSid(WinUntrustedLabelSid, nullptr, untrusted, &size))
            SetTokenInformation(own, TokenIntegrityLevel, &label,
                                sizeof label + GetLengthSid(untrusted));
        CloseHandle(own);
    }
    // Then the lockdown token alone, and the worker's own check that it holds no other: a
    // thread token left would read all the user may.
    if (!RevertToSelf())
        return false;
    HANDLE left = nullptr;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &left)) {
        CloseHandle(left);
        return false;
    }
    return GetLastError() == ERROR_NO_TOKEN;
}

} // namespace

bool confine_worker(std::size_t) {
    if (!lower_to_lockdown())
        return false;
    // In Chromium's order (target_services.cc, LowerToken): on the lockdown token alone, the
    // keys advapi32 cached go, then what it still holds is checked, and the delayed
    // mitigations come last, since strict handle checks would end it on a handle closed twice.
    // Its extension points and image loads were barred as it was created
    // (worker_mitigations_win.h).
    if (!flush_cached_keys())
        return false;
    // A console, where it was given one, is a connection to a console host that runs as the
    // user; it has no use for one.
    FreeConsole();
    if (!holds_only_its_own_handles(GetStdHandle(STD_INPUT_HANDLE)))
        return false;
    return apply_delayed_mitigations();
}

} // namespace lumotra
