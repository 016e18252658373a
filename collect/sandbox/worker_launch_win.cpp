#include "sandbox/worker_launch_win.h"

#include "sandbox/worker_desktop_win.h"
#include "sandbox/worker_loader_win.h"
#include "sandbox/worker_mitigations_win.h"
#include "sandbox/worker_token_win.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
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
    refused_loader = 1u << 6,
    refused_mitigations = 1u << 7,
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

// The attributes the worker is created with: the list of what it inherits (every socket curl
// opens is inheritable, and so is what another thread's start holds at the same moment), its
// mitigation policies and its child-process policy. `refused` names a wall the system refused.
class Creation_attributes {
public:
    Creation_attributes(Inherited_handles inherited, const Creation_mitigations& mitigations)
        : handles_{inherited.pipe, inherited.section}, mitigations_(mitigations) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 3, 0, &size);
        storage_ = std::make_unique<char[]>(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (!InitializeProcThreadAttributeList(list, 3, 0, &size))
            return;
        list_ = list;
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_,
                                       sizeof handles_, nullptr, nullptr)) {
            DeleteProcThreadAttributeList(list_);
            list_ = nullptr;
            return;
        }
        if (mitigations_.policy_size &&
            !UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY,
                                       mitigations_.policy, mitigations_.policy_size, nullptr,
                                       nullptr)) {
            refused_ = L"its mitigation policies";
            return;
        }
        // A Windows 10 that has no child-process policy says so; it is then not asked for.
        if (mitigations_.child &&
            !UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_CHILD_PROCESS_POLICY,
                                       &mitigations_.child, sizeof mitigations_.child, nullptr,
                                       nullptr)) {
            if (GetLastError() == ERROR_NOT_SUPPORTED)
                mitigations_.child = 0;
            else
                refused_ = L"its mitigation: no child process";
        }
    }
    ~Creation_attributes() {
        if (list_)
            DeleteProcThreadAttributeList(list_);
    }
    Creation_attributes(const Creation_attributes&) = delete;
    Creation_attributes& operator=(const Creation_attributes&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }
    const wchar_t* refused() const { return refused_; }
    const Creation_mitigations& mitigations() const { return mitigations_; }

private:
    HANDLE handles_[2];
    Creation_mitigations mitigations_;
    std::unique_ptr<char[]> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    const wchar_t* refused_ = nullptr;
};

Launched_worker walls_refused() {
    Launched_worker none;
    none.walls_refused = true;
    return none;
}

// A worker started suspended on its lockdown token with its mitigations, in its job, its main
// thread on the warm-up's token, put in its lowbox, its loader on its main thread alone,
// checked from outside, then resumed; or nothing, the worker ended before it ran an
// instruction.
Launched_worker start_confined(const std::wstring& path, std::wstring command,
                               STARTUPINFOEXW& startup, Inherited_handles inherited,
                               std::size_t memory_for_work) {
    constexpr DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;
    // On the lockdown token or not at all: a worker on the program's own would read and write
    // all the user may.
    Worker_tokens tokens;
    const wchar_t* refused = nullptr;
    if (!make_worker_tokens(tokens, refused)) {
        record_refused(refused_token, refused);
        return walls_refused();
    }
    const Creation_attributes attributes(inherited, creation_mitigations());
    if (!attributes.list())
        return Launched_worker(); // never started with all the program's inheritable handles
    if (attributes.refused()) {
        record_refused(refused_mitigations, attributes.refused());
        return walls_refused();
    }
    startup.lpAttributeList = attributes.list();
    PROCESS_INFORMATION started{};
    const bool ok =
        CreateProcessAsUserW(tokens.lockdown.get(), path.c_str(), command.data(), nullptr, nullptr,
                             TRUE, flags, nullptr, nullptr, &startup.StartupInfo, &started) != 0;
    // A worker that is not there, or no program, is not the token's fault.
    const DWORD error = ok ? 0 : GetLastError();
    const bool no_program = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                            error == ERROR_BAD_EXE_FORMAT;
    if (!ok && !no_program)
        record_refused(refused_token, L"its lockdown token or its mitigation policies");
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
    // Its loader on the main thread alone, which holds the warm-up's token, whatever comes of
    // the libraries it loads; a system without a parallel loader has no field for it.
    if (load_on_one_thread(process.get()) == Loader_threads::refused) {
        record_refused(refused_loader, L"its loader on one thread");
        return never_ran();
    }
    const wchar_t* missing = nullptr;
    if (!holds_creation_mitigations(process.get(), attributes.mitigations(), missing)) {
        tell_refused_wall(missing);
        return never_ran();
    }
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1))
        return never_ran();
    return {std::move(process), std::move(job)};
}

} // namespace

void tell_refused_wall(const wchar_t* wall) {
    // Once for each wall, each named in its line.
    static std::mutex told_lock;
    static std::set<std::wstring> told;
    const std::lock_guard lock(told_lock);
    if (told.insert(wall).second)
        OutputDebugStringW((L"lumotra: no picture worker starts: the system refused " +
                            std::wstring(wall) + L" (read back from outside)\n")
                               .c_str());
}

Launched_worker launch_confined_worker(const std::wstring& path, const std::wstring& command,
                                       STARTUPINFOEXW& startup, Inherited_handles inherited,
                                       std::size_t memory_for_work) {
    // Its own desktop, away from the user's windows, or no worker.
    std::wstring desktop = worker_desktop();
    if (desktop.empty()) {
        record_refused(refused_desktop, L"a desktop of the workers' own");
        return walls_refused();
    }
    startup.StartupInfo.lpDesktop = desktop.data();
    return start_confined(path, command, startup, inherited, memory_for_work);
}

} // namespace lumotra
