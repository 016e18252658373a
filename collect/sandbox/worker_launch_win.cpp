#include "sandbox/worker_launch_win.h"

#include "sandbox/worker_desktop_win.h"
#include "sandbox/worker_token_win.h"

#include <atomic>
#include <string>
#include <utility>

namespace lumotra {

namespace {

// What a worker's job lets it commit: a check's bound; room for zbar's working copies and
// the allocator's slack, as on Linux; and the worker's own. That is 6.6 MB of private commit
// once warmed up under Wine (Qt, the decoders, zbar and their heaps); 64 MB leaves room for a
// Windows whose DLLs and heaps commit several times more, and still lets no bomb through.
constexpr SIZE_T check_headroom = SIZE_T{64} << 20;
constexpr SIZE_T worker_own = SIZE_T{64} << 20;
SIZE_T worker_memory_limit(std::size_t memory_for_work) {
    return memory_for_work + check_headroom + worker_own;
}

// A step of the confinement that the system refused: no worker starts without it. Told once
// each to the debugger's output, with the error: a Windows machine that refuses one is worth
// knowing about, and the user hears only that no worker could start.
enum Refused : unsigned {
    refused_token = 1u << 0,
    refused_ui_limits = 1u << 1,
    refused_desktop = 1u << 2,
    refused_warm_up = 1u << 3,
    refused_lockdown_check = 1u << 4,
    refused_lowbox = 1u << 5,
};

std::atomic<unsigned> told_refused{0};

void tell_once(Refused step, const std::wstring& line) {
    if (!(told_refused.fetch_or(step) & step))
        OutputDebugStringW(line.c_str());
}

void record_refused(Refused step, const wchar_t* what) {
    const DWORD error = GetLastError();
    tell_once(step, L"lumotra: no picture worker starts: the system refused " + std::wstring(what) +
                        L" (error " + std::to_wstring(error) + L")\n");
}

// A job for one worker: it ends when the program's handle to it closes (the program ended,
// however), holds the worker alone (it starts nothing), bounds its memory, lets a crash end it
// without a dialog, and keeps it off the user's windows, clipboard and desktop. Nothing when
// the system refuses the job or its limits: no worker then runs outside them.
Owned_handle worker_job(std::size_t memory_for_work) {
    Owned_handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job)
        return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_ACTIVE_PROCESS |
        JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    limits.BasicLimitInformation.ActiveProcessLimit = 1;
    limits.ProcessMemoryLimit = worker_memory_limit(memory_for_work);
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits))
        return Owned_handle();
    JOBOBJECT_BASIC_UI_RESTRICTIONS ui{JOB_OBJECT_UILIMIT_ALL};
    if (!SetInformationJobObject(job.get(), JobObjectBasicUIRestrictions, &ui, sizeof ui)) {
        record_refused(refused_ui_limits, L"its job's window restrictions");
        return Owned_handle();
    }
    return job;
}

Launched_worker walls_refused() {
    Launched_worker none;
    none.walls_refused = true;
    return none;
}

// A worker started suspended on its lockdown token, in its job, its main thread on the
// warm-up's token, put in its lowbox, checked from outside, then resumed; or nothing, the worker
// ended before it ran an instruction.
Launched_worker start_confined(const std::wstring& path, std::wstring command,
                               STARTUPINFOEXW& startup, std::size_t memory_for_work) {
    constexpr DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;
    // On the lockdown token or not at all: a worker on the program's own would read and write
    // all the user may.
    Worker_tokens tokens;
    const wchar_t* refused = nullptr;
    if (!make_worker_tokens(tokens, refused)) {
        record_refused(refused_token, refused);
        return walls_refused();
    }
    PROCESS_INFORMATION started{};
    const bool ok =
        CreateProcessAsUserW(tokens.lockdown.get(), path.c_str(), command.data(), nullptr, nullptr,
                             TRUE, flags, nullptr, nullptr, &startup.StartupInfo, &started) != 0;
    // A worker that is not there, or no program, is not the token's fault.
    const DWORD error = ok ? 0 : GetLastError();
    const bool no_program = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                            error == ERROR_BAD_EXE_FORMAT;
    if (!ok && !no_program)
        record_refused(refused_token, L"its lockdown token");
    if (!ok)
        return no_program ? Launched_worker() : walls_refused();
    Owned_handle process(started.hProcess);
    const Owned_handle thread(started.hThread);

    // Suspended until it is in its job, on the tokens it was given: it runs no instruction
    // otherwise.
    const auto never_ran = [&process] {
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), INFINITE);
        return walls_refused();
    };
    Owned_handle job = worker_job(memory_for_work);
    if (!job || !AssignProcessToJobObject(job.get(), process.get()))
        return never_ran();
    // The warm-up's token while the process still runs on the lockdown token, which lets it be
    // impersonated at full level; then the lowbox, which a process in one might not.
    HANDLE main_thread = thread.get();
    if (!SetThreadToken(&main_thread, tokens.warm_up.get())) {
        record_refused(refused_warm_up, L"its warm-up token");
        return never_ran();
    }
    if (!warm_up_took(thread.get())) {
        record_refused(refused_warm_up, L"its warm-up token at impersonation level");
        return never_ran();
    }
    if (tokens.lowbox && !put_in_lowbox(process.get(), tokens.lowbox.get())) {
        record_refused(refused_lowbox, L"its lowbox token");
        return never_ran();
    }
    const wchar_t* differs = nullptr;
    if (!runs_on_lockdown_token(process.get(), static_cast<bool>(tokens.lowbox), differs)) {
        tell_once(refused_lockdown_check,
                  L"lumotra: no picture worker starts: its token is not the one built: " +
                      std::wstring(differs) + L"\n");
        return never_ran();
    }
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1))
        return never_ran();
    return {std::move(process), std::move(job)};
}

} // namespace

Launched_worker launch_confined_worker(const std::wstring& path, const std::wstring& command,
                                       STARTUPINFOEXW& startup, std::size_t memory_for_work) {
    // Its own desktop, away from the user's windows, or no worker.
    std::wstring desktop = worker_desktop();
    if (desktop.empty()) {
        record_refused(refused_desktop, L"a desktop of the workers' own");
        return walls_refused();
    }
    startup.StartupInfo.lpDesktop = desktop.data();
    return start_confined(path, command, startup, memory_for_work);
}

} // namespace lumotra
