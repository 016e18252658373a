#include "platform/user_descriptor_win.h"
#include "platform/worker_desktop_win.h"
#include "platform/worker_process.h"
#include "platform/worker_section_win.h"
#include "platform/worker_token_win.h"

#include <QDir>
#include <QRandomGenerator>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <windows.h>

namespace lumotra {

struct Worker_process::Handles {
    HANDLE process = nullptr;
    HANDLE job = nullptr;               // the worker's own job; closing it ends the worker
    HANDLE pipe = INVALID_HANDLE_VALUE; // the program's end: overlapped, not inheritable
    HANDLE read_done = nullptr;         // the events of the overlapped reads and writes
    HANDLE write_done = nullptr;
    DWORD id = 0;
    Picture_section section;  // where a send's bytes go when they fit
    bool section_free = true; // the worker answered since the last send that used it
};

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

// Writes go in pieces: a pipe write is held whole in the kernel's memory until it is read,
// and one of a whole picture may fail for want of it.
constexpr DWORD write_piece = 256 * 1024;
// A buffer that holds a whole forum picture: the program's write completes without waiting
// for the worker to read, which under Wine (whose server carries every pipe's bytes) costs a
// round trip each time.
constexpr DWORD pipe_buffer = 1024 * 1024;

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

class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() {
        if (h_)
            CloseHandle(h_);
    }
    Handle(Handle&& other) noexcept : h_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        Handle gone(std::exchange(h_, other.release()));
        return *this;
    }
    HANDLE get() const { return h_; }
    HANDLE release() { return std::exchange(h_, nullptr); }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HANDLE h_;
};

std::wstring unique_pipe_name() {
    static std::atomic<unsigned long> counter{0};
    QRandomGenerator* random = QRandomGenerator::system();
    const QString name = QStringLiteral("\\\\.\\pipe\\lumotra-%1-%2-%3%4")
                             .arg(GetCurrentProcessId())
                             .arg(counter.fetch_add(1))
                             .arg(random->generate64(), 16, 16, QLatin1Char('0'))
                             .arg(random->generate64(), 16, 16, QLatin1Char('0'));
    return name.toStdWString();
}

// Waits for an overlapped operation on `file` until `deadline`. False when it failed or the
// deadline passed with nothing moved; then it is cancelled and over before the call returns,
// since its buffer and OVERLAPPED are the caller's. An operation that completed at once, or
// just before its cancel took, counts with what it moved: a read's bytes are not lost.
bool finish(HANDLE file, OVERLAPPED& o, Deadline deadline, DWORD& moved) {
    moved = 0;
    for (;;) {
        if (HasOverlappedIoCompleted(&o))
            return GetOverlappedResult(file, &o, &moved, FALSE) != 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            break;
        const DWORD waited = WaitForSingleObject(
            o.hEvent, static_cast<DWORD>(std::min<long long>(left + 1, 60'000)));
        if (waited != WAIT_OBJECT_0 && waited != WAIT_TIMEOUT)
            break;
    }
    CancelIoEx(file, &o);
    return GetOverlappedResult(file, &o, &moved, TRUE) != 0 && moved > 0;
}

// The two ends of a new pipe: the program's (overlapped, not inheritable) and the worker's
// (inheritable), connected to each other. One instance of a name nobody else holds: a
// process that made the name first, or connected first, makes the start fail.
bool make_pipe(Handle& program_end, Handle& worker_end) {
    const std::wstring name = unique_pipe_name();
    // The program's own user alone may open it; the worker is handed its end.
    PSECURITY_DESCRIPTOR own_user_only = descriptor_for_own_user(L"");
    if (!own_user_only)
        return false;
    SECURITY_ATTRIBUTES pipe_security{sizeof pipe_security, own_user_only, FALSE};
    Handle server(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        pipe_buffer, pipe_buffer, 0, &pipe_security));
    LocalFree(own_user_only);
    if (!server)
        return false;
    Handle connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!connected)
        return false;
    OVERLAPPED o{};
    o.hEvent = connected.get();
    if (ConnectNamedPipe(server.get(), &o) || GetLastError() == ERROR_PIPE_CONNECTED)
        SetEvent(o.hEvent);
    else if (GetLastError() != ERROR_IO_PENDING)
        return false;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    Handle client(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &inheritable,
                              OPEN_EXISTING, 0, nullptr));
    DWORD unused = 0;
    const auto soon = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    if (!client) {
        CancelIoEx(server.get(), &o);
        GetOverlappedResult(server.get(), &o, &unused, TRUE);
        return false;
    }
    if (!finish(server.get(), o, soon, unused))
        return false;
    program_end = Handle(server.release());
    worker_end = Handle(client.release());
    return true;
}

// A job for one worker: it ends when the program's handle to it closes (the program ended,
// however), holds the worker alone (it starts nothing), bounds its memory, lets a crash end it
// without a dialog, and keeps it off the user's windows, clipboard and desktop. Nothing when
// the system refuses the job or its limits: no worker then runs outside them.
Handle worker_job(std::size_t memory_for_work) {
    Handle job(CreateJobObjectW(nullptr, nullptr));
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
        return Handle();
    JOBOBJECT_BASIC_UI_RESTRICTIONS ui{JOB_OBJECT_UILIMIT_ALL};
    if (!SetInformationJobObject(job.get(), JobObjectBasicUIRestrictions, &ui, sizeof ui)) {
        record_refused(refused_ui_limits, L"its job's window restrictions");
        return Handle();
    }
    return job;
}

// A list of what the worker inherits: its end of the pipe and its handle of the section,
// nothing else. Every socket curl opens is inheritable, and so is what another thread's start
// holds at the same moment.
class Inherited_handles {
public:
    Inherited_handles(HANDLE pipe, HANDLE section) : handles_{pipe, section} {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_ = std::make_unique<char[]>(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
            return;
        list_ = list;
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_,
                                       sizeof handles_, nullptr, nullptr)) {
            DeleteProcThreadAttributeList(list_);
            list_ = nullptr;
        }
    }
    ~Inherited_handles() {
        if (list_)
            DeleteProcThreadAttributeList(list_);
    }
    Inherited_handles(const Inherited_handles&) = delete;
    Inherited_handles& operator=(const Inherited_handles&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

private:
    HANDLE handles_[2];
    std::unique_ptr<char[]> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Whether a worker can start in the workers' lowbox on this Windows: learned at the first
// start, for the program's life.
enum Lowbox_state : int { lowbox_untried, lowbox_works, lowbox_refused };
std::atomic<int> lowbox_state{lowbox_untried};

enum class First_word { came, ended, silent };

// What a worker just started does first: say something on `pipe` (nothing is read of it), or
// end; silent when it did neither by `deadline`.
First_word first_word(HANDLE pipe, HANDLE process, Deadline deadline) {
    for (;;) {
        DWORD waiting = 0;
        if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0)
            return First_word::came;
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0)
            return PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0
                       ? First_word::came
                       : First_word::ended;
        if (std::chrono::steady_clock::now() >= deadline)
            return First_word::silent;
        Sleep(5);
    }
}

// A worker started suspended on its lockdown token, in its job, checked from outside, with its
// main thread on the warm-up's token, then resumed; or nothing, the worker ended before it ran
// an instruction. `warm_up_dropped_in_lowbox` when the system made the warm-up's token one for
// identification only because the worker is in a lowbox: without one, it may start.
struct Confined {
    Handle process;
    Handle job;
    bool lowbox = false;
    bool warm_up_dropped_in_lowbox = false;
};

Confined start_confined(const std::wstring& path, std::wstring command, STARTUPINFOEXW& startup,
                        std::size_t memory_for_work, bool in_lowbox) {
    Confined confined;
    constexpr DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;
    // On the lockdown token or not at all: a worker on the program's own would read and write
    // all the user may.
    Worker_tokens tokens;
    const wchar_t* refused = nullptr;
    if (!make_worker_tokens(tokens, in_lowbox, refused)) {
        record_refused(refused_token, refused);
        return confined;
    }
    PROCESS_INFORMATION started{};
    const bool ok =
        CreateProcessAsUserW(tokens.lockdown, path.c_str(), command.data(), nullptr, nullptr, TRUE,
                             flags, nullptr, nullptr, &startup.StartupInfo, &started) != 0;
    // A worker that is not there, or no program, is not the token's fault.
    const DWORD error = ok ? 0 : GetLastError();
    if (!ok && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
        error != ERROR_BAD_EXE_FORMAT)
        record_refused(refused_token, L"its lockdown token");
    if (!ok)
        return confined;
    Handle process(started.hProcess);
    const Handle thread(started.hThread);

    // Suspended until it is in its job, on the token it was given, with its main thread on
    // the warm-up's token: it runs no instruction otherwise.
    const auto never_ran = [&process, &confined] {
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), INFINITE);
        return std::move(confined);
    };
    Handle job = worker_job(memory_for_work);
    if (!job || !AssignProcessToJobObject(job.get(), process.get()))
        return never_ran();
    const wchar_t* differs = nullptr;
    if (!runs_on_lockdown_token(process.get(), tokens.lowbox, differs)) {
        tell_once(refused_lockdown_check,
                  L"lumotra: no picture worker starts: its token is not the one built: " +
                      std::wstring(differs) + L"\n");
        return never_ran();
    }
    HANDLE main_thread = thread.get();
    if (!SetThreadToken(&main_thread, tokens.warm_up)) {
        record_refused(refused_warm_up, L"its warm-up token");
        return never_ran();
    }
    if (!warm_up_took(thread.get())) {
        if (tokens.lowbox)
            confined.warm_up_dropped_in_lowbox = true;
        else
            record_refused(refused_warm_up, L"its warm-up token at impersonation level");
        return never_ran();
    }
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1))
        return never_ran();
    confined.process = std::move(process);
    confined.job = std::move(job);
    confined.lowbox = tokens.lowbox;
    return confined;
}

} // namespace

std::unique_ptr<Worker_process> Worker_process::start(const QString& program,
                                                      std::size_t memory_for_work) {
    Handle pipe, worker_end;
    if (!make_pipe(pipe, worker_end))
        return nullptr;
    Handle read_done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle write_done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!read_done || !write_done)
        return nullptr;
    auto handles = std::make_unique<Handles>();
    if (!handles->section.make())
        return nullptr;
    const Inherited_handles inherited(worker_end.get(), handles->section.for_worker());
    if (!inherited.list())
        return nullptr; // never started with all the program's inheritable handles

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = worker_end.get();
    startup.StartupInfo.hStdOutput = worker_end.get();
    startup.StartupInfo.hStdError = nullptr; // the program has no console to show it on
    startup.lpAttributeList = inherited.list();
    // Its own desktop, away from the user's windows, or no worker.
    std::wstring desktop = worker_desktop();
    if (desktop.empty()) {
        record_refused(refused_desktop, L"a desktop of the workers' own");
        return nullptr;
    }
    startup.StartupInfo.lpDesktop = desktop.data();
    const std::wstring path = QDir::toNativeSeparators(program).toStdWString();
    // As on Linux: the program and its process id, which the worker needs only there.
    std::wstring command = L"\"" + path + L"\" " + std::to_wstring(GetCurrentProcessId());
    // In the workers' lowbox, unless a worker cannot start in one on this Windows: then on the
    // lockdown token alone, which keeps it off every file, key and window of the user's, but
    // maybe not off the network. The first worker in it shows whether it can.
    Confined started = start_confined(path, command, startup, memory_for_work,
                                      lowbox_state.load() != lowbox_refused);
    const wchar_t* without = nullptr;
    if (started.warm_up_dropped_in_lowbox) {
        without = L"in one, the system makes the warm-up's token one for identification only";
    } else if (started.lowbox && lowbox_state.load() == lowbox_untried) {
        const auto soon = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        switch (first_word(pipe.get(), started.process.get(), soon)) {
        case First_word::came:
            lowbox_state = lowbox_works;
            break;
        case First_word::ended:
            without = L"the first worker in one ended before it said a word";
            started = Confined();
            break;
        case First_word::silent:
            break; // its caller's wait for the ready byte tells the rest
        }
    }
    if (without) {
        lowbox_state = lowbox_refused;
        tell_once(refused_lowbox,
                  L"lumotra: picture workers start without their lowbox, so nothing keeps them "
                  L"off the network: " +
                      std::wstring(without) + L"\n");
        started = start_confined(path, command, startup, memory_for_work, false);
    }
    // The worker holds the only other end now: its death breaks the pipe.
    worker_end = Handle();
    handles->section.worker_started();
    if (!started.process)
        return nullptr;
    Handle& process = started.process;
    Handle& job = started.job;

    handles->id = GetProcessId(process.get());
    handles->process = process.release();
    handles->job = job.release();
    handles->pipe = pipe.release();
    handles->read_done = read_done.release();
    handles->write_done = write_done.release();
    return std::unique_ptr<Worker_process>(new Worker_process(std::move(handles)));
}

Worker_process::Worker_process(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

Worker_process::~Worker_process() {
    TerminateProcess(handles_->process, 1);
    WaitForSingleObject(handles_->process, INFINITE);
    CloseHandle(handles_->pipe);
    CloseHandle(handles_->read_done);
    CloseHandle(handles_->write_done);
    CloseHandle(handles_->job);
    CloseHandle(handles_->process);
}

namespace {

// Writes all of `data` to `pipe`, in pieces: false when the worker is gone, or at `deadline`.
bool write_all(HANDLE pipe, HANDLE done, const char* data, std::size_t left, Deadline deadline) {
    while (left > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(left, write_piece));
        OVERLAPPED o{};
        o.hEvent = done;
        if (!WriteFile(pipe, data, piece, nullptr, &o) && GetLastError() != ERROR_IO_PENDING)
            return false; // ERROR_NO_DATA, ERROR_BROKEN_PIPE: the worker is gone
        DWORD put = 0;
        if (!finish(pipe, o, deadline, put))
            return false;
        data += put;
        left -= put;
    }
    return true;
}

} // namespace

bool Worker_process::send(const QByteArray& bytes, Deadline deadline) {
    Handles& h = *handles_;
    const std::size_t size = static_cast<std::size_t>(bytes.size());
    if (size <= picture_section_bytes && h.section_free) {
        std::memcpy(h.section.view(), bytes.constData(), size);
        const Section_frame frame{frame_in_section, static_cast<std::uint32_t>(size),
                                  h.section.worker_handle()};
        h.section_free = false;
        return write_all(h.pipe, h.write_done, reinterpret_cast<const char*>(&frame), sizeof frame,
                         deadline);
    }
    // Too large for the section, or the worker may still be reading it: on the pipe.
    const char* data = bytes.constData();
    std::size_t left = size;
    do {
        const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(left, 1u << 30));
        const Section_frame frame{frame_on_pipe, piece, 0};
        if (!write_all(h.pipe, h.write_done, reinterpret_cast<const char*>(&frame), sizeof frame,
                       deadline) ||
            !write_all(h.pipe, h.write_done, data, piece, deadline))
            return false;
        data += piece;
        left -= piece;
    } while (left > 0);
    return true;
}

std::size_t Worker_process::receive(char* buffer, std::size_t size, Deadline deadline) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    for (;;) {
        OVERLAPPED o{};
        o.hEvent = handles_->read_done;
        if (!ReadFile(handles_->pipe, buffer, want, nullptr, &o) &&
            GetLastError() != ERROR_IO_PENDING)
            return 0; // ERROR_BROKEN_PIPE: the worker is gone
        DWORD got = 0;
        if (!finish(handles_->pipe, o, deadline, got))
            return 0;
        // A write of nothing reads as nothing, and is no end; the deadline still holds.
        if (got > 0) {
            // The worker answers once it has read a request whole: the section is free again.
            handles_->section_free = true;
            return got;
        }
    }
}

std::string Worker_process::ending(std::chrono::milliseconds grace) {
    const auto wait = static_cast<DWORD>(std::clamp<long long>(grace.count(), 0, 60'000));
    if (WaitForSingleObject(handles_->process, wait) != WAIT_OBJECT_0) {
        TerminateProcess(handles_->process, 1);
        WaitForSingleObject(handles_->process, INFINITE);
        return "still running, ended";
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(handles_->process, &code))
        return "lost";
    char text[32];
    std::snprintf(text, sizeof text, "exit code 0x%08lX", static_cast<unsigned long>(code));
    return text;
}

long long Worker_process::id() const {
    return handles_->id;
}

} // namespace lumotra
