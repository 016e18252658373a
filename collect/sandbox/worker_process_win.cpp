#include "sandbox/owned_handle_win.h"
#include "sandbox/user_descriptor_win.h"
#include "sandbox/worker_launch_win.h"
#include "sandbox/worker_mitigations_win.h"
#include "sandbox/worker_process.h"
#include "sandbox/worker_section_win.h"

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
    Picture_section section;              // where a send's bytes go when they fit
    bool section_free = true;             // the worker answered since the last send that used it
    std::optional<long long> exit_status; // once it ended by itself
};

namespace {

// Writes go in pieces: a pipe write is held whole in the kernel's memory until it is read,
// and one of a whole picture may fail for want of it.
constexpr DWORD write_piece = 256 * 1024;
// A buffer that holds a whole forum picture: the program's write completes without waiting
// for the worker to read, which under Wine (whose server carries every pipe's bytes) costs a
// round trip each time.
constexpr DWORD pipe_buffer = 1024 * 1024;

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
bool make_pipe(Owned_handle& program_end, Owned_handle& worker_end) {
    const std::wstring name = unique_pipe_name();
    // The program's own user alone may open it; the worker is handed its end.
    PSECURITY_DESCRIPTOR own_user_only = descriptor_for_own_user(L"");
    if (!own_user_only)
        return false;
    SECURITY_ATTRIBUTES pipe_security{sizeof pipe_security, own_user_only, FALSE};
    Owned_handle server(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        pipe_buffer, pipe_buffer, 0, &pipe_security));
    LocalFree(own_user_only);
    if (!server)
        return false;
    Owned_handle connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!connected)
        return false;
    OVERLAPPED o{};
    o.hEvent = connected.get();
    if (ConnectNamedPipe(server.get(), &o) || GetLastError() == ERROR_PIPE_CONNECTED)
        SetEvent(o.hEvent);
    else if (GetLastError() != ERROR_IO_PENDING)
        return false;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    Owned_handle client(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &inheritable,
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
    program_end = Owned_handle(server.release());
    worker_end = Owned_handle(client.release());
    return true;
}

} // namespace

std::unique_ptr<Worker_process>
Worker_process::start(const QString& program, std::size_t memory_for_work, Refusal& refusal) {
    // The pipe, its events and the section: the system had no room for them.
    refusal = Refusal::cannot_start;
    Owned_handle pipe, worker_end;
    if (!make_pipe(pipe, worker_end))
        return nullptr;
    Owned_handle read_done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Owned_handle write_done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!read_done || !write_done)
        return nullptr;
    auto handles = std::make_unique<Handles>();
    if (!handles->section.make())
        return nullptr;
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = worker_end.get();
    startup.StartupInfo.hStdOutput = worker_end.get();
    startup.StartupInfo.hStdError = nullptr; // the program has no console to show it on
    const std::wstring path = QDir::toNativeSeparators(program).toStdWString();
    // As on Linux: the program and its process id, which the worker needs only there.
    const std::wstring command = L"\"" + path + L"\" " + std::to_wstring(GetCurrentProcessId());
    Launched_worker started = launch_confined_worker(
        path, command, startup, {worker_end.get(), handles->section.for_worker()}, memory_for_work);
    // The worker holds the only other end now: its death breaks the pipe.
    worker_end = Owned_handle();
    handles->section.worker_started();
    if (!started.process) {
        if (started.walls_refused)
            refusal = Refusal::walls;
        return nullptr;
    }
    Owned_handle& process = started.process;
    Owned_handle& job = started.job;

    handles->id = GetProcessId(process.get());
    handles->process = process.release();
    handles->job = job.release();
    handles->pipe = pipe.release();
    handles->read_done = read_done.release();
    handles->write_done = write_done.release();
    refusal = Refusal::none;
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
    // Past its deadline, a read takes only what has come: when nothing has, none is started
    // and cancelled (whether a successor is ready is asked so, at every check while it warms
    // up, and under Wine a cancelled read costs four round trips to its server).
    DWORD waiting = 0;
    if (deadline <= std::chrono::steady_clock::now() &&
        PeekNamedPipe(handles_->pipe, nullptr, 0, nullptr, &waiting, nullptr) && waiting == 0)
        return 0;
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
    handles_->exit_status = code;
    char text[32];
    std::snprintf(text, sizeof text, "exit code 0x%08lX", static_cast<unsigned long>(code));
    return text;
}

bool Worker_process::confined_as_built(std::string& why) const {
    // Its token, lowbox, thread token, loader and creation mitigations were read before it ran
    // (worker_launch_win); what it set itself once warmed up is read now.
    const wchar_t* which = nullptr;
    if (holds_delayed_mitigations(handles_->process, which))
        return true;
    tell_refused_wall(which);
    why = QString::fromWCharArray(which).toStdString() + " does not hold";
    return false;
}

std::optional<long long> Worker_process::exit_status() const {
    return handles_->exit_status;
}

bool Worker_process::has_spoken() {
    // A worker that ended has closed its end, whatever a peek says of a pipe (Wine's answers
    // a broken pipe with nothing waiting); a pipe that cannot be peeked is broken.
    if (WaitForSingleObject(handles_->process, 0) != WAIT_TIMEOUT)
        return true;
    DWORD waiting = 0;
    return !PeekNamedPipe(handles_->pipe, nullptr, 0, nullptr, &waiting, nullptr) || waiting > 0;
}

std::optional<std::chrono::nanoseconds> Worker_process::processor_time() const {
    FILETIME created{}, ended{}, kernel{}, user{};
    if (!GetProcessTimes(handles_->process, &created, &ended, &kernel, &user))
        return std::nullopt;
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    // In units of 100 ns.
    return std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100);
}

long long Worker_process::id() const {
    return handles_->id;
}

} // namespace lumotra
