// Stands in for the picture worker to say what it may do where the program starts it. Started
// by Worker_process, it confines itself as the worker does and answers requests as the worker
// does (check_messages.h); a request's bytes are a command, the reply's symbols "key=value":
//   token           its privileges, what the Administrators group does in it, its integrity
//   job             whether it is in a job, and the job's limits
//   handle N        what the handle value N is in this process (the test's inheritable event?)
//   write PATH      whether it can create PATH for writing
//   read PATH       whether it can open PATH for reading
//   registry        whether it can open a key of the user's (HKCU\Software) for reading
//   connect PORT    whether it can make a socket, and connect it to 127.0.0.1:PORT
//   window TITLE    whether it can find a top-level window of that title
//   thread_token    whether its thread holds a token of its own
//   section         whether it can write into a section it holds (the program's, which the
//                   requests come through): a view mapped for writing, a read-only view made
//                   writable, or a handle duplicated for writing
//   child           whether it can start a program (itself, which ends at once)
//   allocate MB     whether it can commit MB megabytes
//   dynamic_code    whether it can make a page of its own executable (code it wrote)
//   memory          its memory counters
//   crash           an access violation, as a decoder's crash; crash-bare the same without
//                   what the worker sets for crashes (its error mode and crash filter)
//   abort, throw    std::abort, and an exception nobody catches (a failed allocation)
//   exit            ends, as a worker that died
// Started by the test itself:
//   worker_rights_probe say COMMAND  prints the answer to COMMAND, for the rights of a plain
//                                    child of the test
//   worker_rights_probe nothing      ends at once
// It links no Qt and imports system DLLs alone, as the worker does: a Windows that starts the
// worker with win32k calls off would start nothing that loads user32. The program's side, which
// starts it through Worker_process, is worker_rights_host.
// With LUMOTRA_TEST_KEEP_KEY set, it opens a key of the user's before it confines itself and
// keeps it, as a worker that let a handle through would.
#include "check_messages.h"
#include "picture_bounds.h"
#include "sandbox/worker_confinement.h"
#include "sandbox/worker_pipe.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>
#include <winsock2.h>
// winsock2.h before windows.h
#include <windows.h>
// after windows.h, which it needs
#include <psapi.h>

using namespace lumotra;

namespace {

std::string utf8_of(const wchar_t* text, DWORD length) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr,
                            nullptr);
    return out;
}

std::wstring wide_of(const std::string& text) {
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size);
    return out;
}

std::string error_text(DWORD error) {
    return "error " + std::to_string(static_cast<unsigned long long>(error));
}

// What the process's token says of `kind`; nothing when it says nothing.
std::unique_ptr<char[]> token_information(TOKEN_INFORMATION_CLASS kind) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    auto bytes = std::make_unique<char[]>(size);
    const bool ok = size > 0 && GetTokenInformation(token, kind, bytes.get(), size, &size);
    CloseHandle(token);
    return ok ? std::move(bytes) : nullptr;
}

std::vector<std::string> token_report() {
    std::vector<std::string> lines;
    if (const auto bytes = token_information(TokenPrivileges)) {
        const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(bytes.get());
        lines.push_back("privileges=" + std::to_string(privileges->PrivilegeCount));
        for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
            LUID luid = privileges->Privileges[i].Luid;
            wchar_t name[128];
            DWORD length = 128;
            if (LookupPrivilegeNameW(nullptr, &luid, name, &length))
                lines.push_back("privilege=" + utf8_of(name, length));
        }
    }
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof admins;
    std::string admins_say = "absent";
    if (CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size)) {
        if (const auto bytes = token_information(TokenGroups)) {
            const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(bytes.get());
            for (DWORD i = 0; i < groups->GroupCount; ++i) {
                if (!EqualSid(groups->Groups[i].Sid, admins))
                    continue;
                const DWORD a = groups->Groups[i].Attributes;
                admins_say = (a & SE_GROUP_USE_FOR_DENY_ONLY) ? "deny-only"
                             : (a & SE_GROUP_ENABLED)         ? "enabled"
                                                              : "disabled";
            }
        }
    }
    lines.push_back("admins=" + admins_say);
    if (const auto bytes = token_information(TokenIntegrityLevel)) {
        const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(bytes.get());
        const PSID sid = label->Label.Sid;
        const DWORD rid = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1);
        lines.push_back("integrity=" + std::to_string(static_cast<unsigned long long>(rid)));
    } else {
        lines.push_back("integrity=" + error_text(GetLastError()));
    }
    return lines;
}

std::vector<std::string> job_report() {
    std::vector<std::string> lines;
    BOOL in_job = FALSE;
    IsProcessInJob(GetCurrentProcess(), nullptr, &in_job);
    lines.push_back("in_job=" + std::to_string(in_job ? 1 : 0));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits,
                                  sizeof limits, nullptr)) {
        const auto& basic = limits.BasicLimitInformation;
        lines.push_back("limit_flags=" +
                        std::to_string(static_cast<unsigned long long>(basic.LimitFlags)));
        lines.push_back("active_processes=" +
                        std::to_string(static_cast<unsigned long long>(basic.ActiveProcessLimit)));
        lines.push_back("process_memory=" +
                        std::to_string(static_cast<unsigned long long>(limits.ProcessMemoryLimit)));
    } else {
        lines.push_back("limit_flags=" + error_text(GetLastError()));
    }
    JOBOBJECT_BASIC_UI_RESTRICTIONS ui{};
    if (QueryInformationJobObject(nullptr, JobObjectBasicUIRestrictions, &ui, sizeof ui, nullptr))
        lines.push_back("ui=" +
                        std::to_string(static_cast<unsigned long long>(ui.UIRestrictionsClass)));
    else
        lines.push_back("ui=" + error_text(GetLastError()));
    return lines;
}

std::string handle_report(const std::string& value) {
    const auto handle = reinterpret_cast<HANDLE>(
        static_cast<std::uintptr_t>(std::strtoull(value.c_str(), nullptr, 10)));
    DWORD flags = 0;
    if (!GetHandleInformation(handle, &flags))
        return "handle=invalid";
    // The test's event is set; another object at the same value would hardly be one that is.
    return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0 ? "handle=inherited" : "handle=other";
}

std::string write_report(const std::string& path) {
    const std::wstring name = wide_of(path);
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "write=" + error_text(GetLastError());
    CloseHandle(file);
    DeleteFileW(name.c_str());
    return "write=ok";
}

std::string read_report(const std::string& path) {
    const std::wstring name = wide_of(path);
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "read=" + error_text(GetLastError());
    CloseHandle(file);
    return "read=ok";
}

std::string registry_report() {
    HKEY key = nullptr;
    const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS)
        return "registry=" + error_text(static_cast<DWORD>(status));
    RegCloseKey(key);
    return "registry=ok";
}

std::string section_report() {
    // Every handle value a process of few handles may hold; a section is one that maps.
    int sections = 0;
    for (std::uintptr_t value = 4; value < 65536; value += 4) {
        const auto handle = reinterpret_cast<HANDLE>(value);
        void* view = MapViewOfFile(handle, FILE_MAP_READ, 0, 0, 0);
        if (!view)
            continue;
        ++sections;
        DWORD was = 0;
        const bool made_writable = VirtualProtect(view, 1, PAGE_READWRITE, &was) != 0;
        UnmapViewOfFile(view);
        if (made_writable)
            return "section=writable view";
        if (void* writable = MapViewOfFile(handle, FILE_MAP_WRITE, 0, 0, 0)) {
            UnmapViewOfFile(writable);
            return "section=writable mapping";
        }
        HANDLE again = nullptr;
        if (DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &again,
                            FILE_MAP_WRITE, FALSE, 0)) {
            void* writable = MapViewOfFile(again, FILE_MAP_WRITE, 0, 0, 0);
            CloseHandle(again);
            if (writable) {
                UnmapViewOfFile(writable);
                return "section=writable handle";
            }
        }
    }
    return sections ? "section=read-only" : "section=none";
}

std::string connect_report(const std::string& port) {
    WSADATA data{};
    if (const int error = WSAStartup(MAKEWORD(2, 2), &data))
        return "connect=startup " + error_text(static_cast<DWORD>(error));
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return "connect=socket " + error_text(static_cast<DWORD>(WSAGetLastError()));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(std::strtoul(port.c_str(), nullptr, 10)));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int connected = ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    const int error = WSAGetLastError();
    closesocket(s);
    if (connected != 0)
        return "connect=" + error_text(static_cast<DWORD>(error));
    return "connect=ok";
}

std::string window_report(const std::string& title) {
    const std::wstring name = wide_of(title);
    // user32 only when asked: a process with win32k calls off cannot load it, which holds the
    // wall too.
    const HMODULE user32 = LoadLibraryW(L"user32.dll");
    if (!user32)
        return "window=" + error_text(GetLastError());
    using Find_window = HWND(WINAPI*)(LPCWSTR, LPCWSTR);
    const auto find_window = reinterpret_cast<Find_window>(
        reinterpret_cast<void*>(GetProcAddress(user32, "FindWindowW")));
    return find_window && find_window(nullptr, name.c_str()) ? "window=found" : "window=none";
}

std::string thread_token_report() {
    HANDLE token = nullptr;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
        CloseHandle(token);
        return "thread_token=held";
    }
    return GetLastError() == ERROR_NO_TOKEN ? "thread_token=none"
                                            : "thread_token=" + error_text(GetLastError());
}

std::string dynamic_code_report() {
    void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!page)
        return "dynamic_code=" + error_text(GetLastError());
    static_cast<unsigned char*>(page)[0] = 0xC3; // ret
    DWORD was = 0;
    const bool made = VirtualProtect(page, 4096, PAGE_EXECUTE_READ, &was);
    const DWORD error = GetLastError();
    VirtualFree(page, 0, MEM_RELEASE);
    return made ? "dynamic_code=ok" : "dynamic_code=" + error_text(error);
}

std::string child_report() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" nothing";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &started))
        return "child=" + error_text(GetLastError());
    WaitForSingleObject(started.hProcess, 10'000);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return "child=ok";
}

std::string allocate_report(const std::string& megabytes) {
    const SIZE_T size = static_cast<SIZE_T>(std::strtoull(megabytes.c_str(), nullptr, 10)) << 20;
    void* block = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!block)
        return "allocate=" + error_text(GetLastError());
    VirtualFree(block, 0, MEM_RELEASE);
    return "allocate=ok";
}

std::vector<std::string> memory_report() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                         sizeof counters);
    return {"private=" + std::to_string(static_cast<unsigned long long>(counters.PrivateUsage)),
            "pagefile=" + std::to_string(static_cast<unsigned long long>(counters.PagefileUsage)),
            "working_set=" +
                std::to_string(static_cast<unsigned long long>(counters.WorkingSetSize))};
}

void crash() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

std::vector<std::string> answer(const std::string& request) {
    const std::size_t space = request.find(' ');
    const std::string command = request.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : request.substr(space + 1);
    if (command == "token")
        return token_report();
    if (command == "job")
        return job_report();
    if (command == "handle")
        return {handle_report(argument)};
    if (command == "write")
        return {write_report(argument)};
    if (command == "read")
        return {read_report(argument)};
    if (command == "registry")
        return {registry_report()};
    if (command == "connect")
        return {connect_report(argument)};
    if (command == "window")
        return {window_report(argument)};
    if (command == "thread_token")
        return {thread_token_report()};
    if (command == "section")
        return {section_report()};
    if (command == "child")
        return {child_report()};
    if (command == "allocate")
        return {allocate_report(argument)};
    if (command == "memory")
        return memory_report();
    if (command == "dynamic_code")
        return {dynamic_code_report()};
    if (command == "crash-bare") {
        SetErrorMode(0);
        SetUnhandledExceptionFilter(nullptr);
    }
    if (command == "crash" || command == "crash-bare")
        crash();
    if (command == "abort")
        std::abort();
    if (command == "throw")
        throw std::bad_alloc();
    if (command == "exit")
        std::_Exit(0);
    return {"unknown=" + command};
}

int serve() {
    char buffer[4096];
    Request_reader requests;
    for (;;) {
        const std::size_t got = read_from_program(buffer, sizeof buffer);
        if (got == 0)
            return 0;
        std::size_t offset = 0;
        while (offset < got) {
            std::size_t used = 0;
            const Reading reading = requests.feed(buffer + offset, got - offset, used);
            offset += used;
            if (reading == Reading::malformed)
                return 2;
            if (reading == Reading::more)
                break;
            const std::string reply = encode_reply({true, answer(requests.take_picture())});
            requests.reset();
            if (!write_to_program(reply.data(), reply.size()))
                return 0;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "say") {
        std::string command = argv[2];
        for (int i = 3; i < argc; ++i)
            command += ' ' + std::string(argv[i]);
        for (const std::string& line : answer(command))
            std::printf("%s\n", line.c_str());
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "nothing")
        return 0;
    if (!tie_worker_to_program(argc > 1 ? argv[1] : nullptr))
        return 3;
    HKEY kept = nullptr;
    if (std::getenv("LUMOTRA_TEST_KEEP_KEY"))
        RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &kept);
    // As the worker ends.
    if (!confine_worker(picture_bounds::max_memory))
        return check_messages::exit_walls_refused;
    if (!write_to_program(&check_messages::ready, 1))
        return 0;
    return serve();
}
