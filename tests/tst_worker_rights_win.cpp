// What a picture worker may do on Windows, where Worker_process starts it: asked of a stand-in
// (tests/windows/worker_rights_probe.cpp) that confines itself and talks as the worker does,
// each answer set against what a plain child of the test may do. And the worker itself: it
// checks the largest picture the bounds let through inside its job.
#include "character_set_codes.h"
#include "check_messages.h"
#include "code_pictures.h"
#include "encodings.h"
#include "picture_bounds.h"
#include "sandbox/worker_process.h"
#include "symbol_lists.h"
#include "test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>
#include <winsock2.h>
// winsock2.h before windows.h
#include <windows.h>
// after windows.h, which it needs
#include <psapi.h>
#include <sddl.h>
#include <winternl.h>
// after winsock2.h, as windows.h
#include "sandbox/worker_token_win.h"

using namespace lumotra;
using namespace lumotra::test;
using namespace std::chrono_literals;

namespace {

QString probe_program() {
    return helper_program(QStringLiteral("worker_rights_probe"));
}

// One request and its reply's symbols; "gone" when the worker went instead.
QList<QByteArray> ask(Worker_process& worker, const QByteArray& request,
                      std::chrono::milliseconds limit = 60s) {
    const Deadline deadline = std::chrono::steady_clock::now() + limit;
    if (!worker.send(test::request_for(request), deadline))
        return {"gone"};
    Reply_reader reader;
    char buffer[16 * 1024];
    for (;;) {
        const std::size_t got = worker.receive(buffer, sizeof buffer, deadline);
        if (got == 0)
            return {"gone"};
        std::size_t used = 0;
        const Reading reading = reader.feed(buffer, got, used);
        if (reading == Reading::malformed)
            return {"malformed"};
        if (reading == Reading::done)
            return test::byte_arrays(reader.reply().symbols);
    }
}

// A worker as the program's checks take it: started, and past the byte that says it is ready.
std::unique_ptr<Worker_process> started(const QString& program) {
    auto worker = Worker_process::start(program, lumotra::picture_bounds::max_memory);
    char byte = 0;
    if (worker && (worker->receive(&byte, 1, std::chrono::steady_clock::now() + 60s) != 1 ||
                   byte != check_messages::ready))
        worker.reset();
    return worker;
}

// What a plain child of the test answers to `command`.
QList<QByteArray> say(const QByteArray& command) {
    QProcess probe;
    QStringList arguments{QStringLiteral("say")};
    for (const QByteArray& part : command.split(' '))
        arguments.append(QString::fromUtf8(part));
    probe.start(probe_program(), arguments);
    if (!probe.waitForFinished(30000))
        return {};
    QList<QByteArray> lines = probe.readAllStandardOutput().split('\n');
    for (QByteArray& line : lines)
        line = line.trimmed();
    lines.removeAll(QByteArray());
    return lines;
}

QList<QByteArray> values(const QList<QByteArray>& answer, const QByteArray& key) {
    QList<QByteArray> found;
    for (const QByteArray& line : answer)
        if (line.startsWith(key + '='))
            found.append(line.mid(key.size() + 1));
    return found;
}

QByteArray value(const QList<QByteArray>& answer, const QByteArray& key) {
    const QList<QByteArray> found = values(answer, key);
    return found.isEmpty() ? QByteArray() : found.first();
}

// A process of the test's own, opened to wait for it.
class Opened_process {
public:
    explicit Opened_process(long long id)
        : h_(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION |
                             PROCESS_VM_READ,
                         FALSE, static_cast<DWORD>(id))) {}
    ~Opened_process() {
        if (h_)
            CloseHandle(h_);
    }
    Opened_process(const Opened_process&) = delete;
    Opened_process& operator=(const Opened_process&) = delete;
    bool ok() const { return h_ != nullptr; }
    HANDLE get() const { return h_; }
    bool ends_within(DWORD ms) const { return WaitForSingleObject(h_, ms) == WAIT_OBJECT_0; }
    // The memory it has committed for itself, as a job's process memory limit counts it.
    std::size_t committed_private() const {
        std::size_t total = 0;
        MEMORY_BASIC_INFORMATION region{};
        for (const char* at = nullptr;
             VirtualQueryEx(h_, at, &region, sizeof region) == sizeof region;
             at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
            if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
                total += region.RegionSize;
        }
        return total;
    }

private:
    HANDLE h_;
};

// What a process's token says, read from outside as the program reads it before it lets the
// worker run: "user", "groups_enabled" (those enabled, not deny-only, other than the logon SID
// and the label), "privileges", "restricting" (the count, or the query's error) and
// "integrity".
QList<QByteArray> token_from_outside(long long id) {
    QList<QByteArray> lines;
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(id));
    HANDLE token = nullptr;
    if (!process || !OpenProcessToken(process, TOKEN_QUERY, &token)) {
        if (process)
            CloseHandle(process);
        return {"open=error " + QByteArray::number(qulonglong(GetLastError()))};
    }
    const auto read = [token](TOKEN_INFORMATION_CLASS kind, QByteArray& bytes) {
        DWORD size = 0;
        GetTokenInformation(token, kind, nullptr, 0, &size);
        bytes.resize(size);
        return size > 0 && GetTokenInformation(token, kind, bytes.data(), size, &size);
    };
    QByteArray bytes;
    if (read(TokenUser, bytes))
        lines.append(
            "user=" +
            QByteArray(reinterpret_cast<const TOKEN_USER*>(bytes.constData())->User.Attributes &
                               SE_GROUP_USE_FOR_DENY_ONLY
                           ? "deny-only"
                           : "enabled"));
    if (read(TokenGroups, bytes)) {
        const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(bytes.constData());
        int enabled = 0;
        for (DWORD i = 0; i < groups->GroupCount; ++i) {
            const DWORD a = groups->Groups[i].Attributes;
            if ((a & SE_GROUP_LOGON_ID) == SE_GROUP_LOGON_ID ||
                (a & (SE_GROUP_INTEGRITY | SE_GROUP_INTEGRITY_ENABLED)))
                continue;
            enabled += (a & SE_GROUP_ENABLED) && !(a & SE_GROUP_USE_FOR_DENY_ONLY) ? 1 : 0;
        }
        lines.append("groups_enabled=" + QByteArray::number(enabled));
    }
    if (read(TokenPrivileges, bytes))
        lines.append(
            "privileges=" +
            QByteArray::number(qulonglong(
                reinterpret_cast<const TOKEN_PRIVILEGES*>(bytes.constData())->PrivilegeCount)));
    if (read(TokenRestrictedSids, bytes)) {
        const auto* sids = reinterpret_cast<const TOKEN_GROUPS*>(bytes.constData());
        BYTE null_sid[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof null_sid;
        CreateWellKnownSid(WinNullSid, nullptr, null_sid, &size);
        lines.append("restricting=" + QByteArray::number(qulonglong(sids->GroupCount)));
        if (sids->GroupCount == 1 && EqualSid(sids->Groups[0].Sid, null_sid))
            lines.append("restricting_sid=null");
    } else {
        lines.append("restricting=error " + QByteArray::number(qulonglong(GetLastError())));
    }
    if (read(TokenIntegrityLevel, bytes)) {
        const PSID sid =
            reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(bytes.constData())->Label.Sid;
        lines.append("integrity=" + QByteArray::number(qulonglong(*GetSidSubAuthority(
                                        sid, *GetSidSubAuthorityCount(sid) - 1))));
    }
    DWORD boxed = 0;
    DWORD size = 0;
    lines.append(GetTokenInformation(token, TokenIsAppContainer, &boxed, sizeof boxed, &size)
                     ? "appcontainer=" + QByteArray::number(qulonglong(boxed))
                     : "appcontainer=error " + QByteArray::number(qulonglong(GetLastError())));
    if (read(TokenCapabilities, bytes))
        lines.append("capabilities=" +
                     QByteArray::number(qulonglong(
                         reinterpret_cast<const TOKEN_GROUPS*>(bytes.constData())->GroupCount)));
    char* package = nullptr;
    if (read(TokenAppContainerSid, bytes) &&
        reinterpret_cast<const TOKEN_APPCONTAINER_INFORMATION*>(bytes.constData())
            ->TokenAppContainer &&
        ConvertSidToStringSidA(
            reinterpret_cast<const TOKEN_APPCONTAINER_INFORMATION*>(bytes.constData())
                ->TokenAppContainer,
            &package)) {
        lines.append("package=" + QByteArray(package));
        LocalFree(package);
    }
    CloseHandle(token);
    CloseHandle(process);
    return lines;
}

// The file names of every module a process has loaded, sorted.
QStringList modules_of(long long id) {
    QStringList names;
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, DWORD(id));
    if (!process)
        return {QStringLiteral("open=error %1").arg(GetLastError())};
    std::vector<HMODULE> modules(1024);
    DWORD needed = 0;
    if (EnumProcessModulesEx(process, modules.data(), DWORD(modules.size() * sizeof(HMODULE)),
                             &needed, LIST_MODULES_ALL)) {
        modules.resize(std::min<std::size_t>(modules.size(), needed / sizeof(HMODULE)));
        for (const HMODULE module : modules) {
            wchar_t name[MAX_PATH];
            if (GetModuleFileNameExW(process, module, name, MAX_PATH))
                names.append(QString::fromWCharArray(name).toLower());
        }
    }
    CloseHandle(process);
    names.sort();
    return names;
}

// A listening socket on loopback, for a worker to try to reach.
class Loopback_listener {
public:
    Loopback_listener() {
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
        s_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof at;
        if (s_ == INVALID_SOCKET || bind(s_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            listen(s_, 4) != 0 || getsockname(s_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
            return;
        port_ = ntohs(at.sin_port);
    }
    ~Loopback_listener() {
        if (s_ != INVALID_SOCKET)
            closesocket(s_);
    }
    int port() const { return port_; }

private:
    SOCKET s_ = INVALID_SOCKET;
    int port_ = 0;
};

// A top-level window of the test's, on a thread of its own that answers its messages, so that
// whoever looks for it is never kept waiting on the test.
class Test_window {
public:
    explicit Test_window(const std::wstring& title) {
        std::promise<void> ready;
        thread_ = std::thread([this, title, &ready] {
            WNDCLASSW kind{};
            kind.lpfnWndProc = DefWindowProcW;
            kind.hInstance = GetModuleHandleW(nullptr);
            kind.lpszClassName = L"lumotra-test-window";
            RegisterClassW(&kind);
            window_ = CreateWindowExW(0, kind.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 0,
                                      0, 100, 100, nullptr, nullptr, kind.hInstance, nullptr);
            error_ = GetLastError();
            thread_id_ = GetCurrentThreadId();
            MSG message;
            PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE); // the queue, before ready
            ready.set_value();
            while (GetMessageW(&message, nullptr, 0, 0) > 0)
                DispatchMessageW(&message);
            if (window_)
                DestroyWindow(window_);
        });
        ready.get_future().wait();
    }
    ~Test_window() {
        PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
    }
    Test_window(const Test_window&) = delete;
    Test_window& operator=(const Test_window&) = delete;
    bool made() const { return window_ != nullptr; }
    DWORD error() const { return error_; }

private:
    std::thread thread_;
    HWND window_ = nullptr;
    DWORD error_ = 0;
    DWORD thread_id_ = 0;
};

template <typename F> F from_ntdll(const char* name) {
    return reinterpret_cast<F>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

// The LoaderThreads of a process's RTL_USER_PROCESS_PARAMETERS (x64: the PEB holds them at
// 0x20, the field is at 0x40C, as phnt's ntrtl.h lays it out), read from outside; nothing when
// they cannot be read.
std::optional<ULONG> loader_threads_of(long long id) {
    using Query = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    const auto query = from_ntdll<Query>("NtQueryInformationProcess");
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, DWORD(id));
    if (!process || !query)
        return std::nullopt;
    PROCESS_BASIC_INFORMATION basic{};
    ULONG size = 0;
    std::uintptr_t parameters = 0;
    ULONG value = 0;
    SIZE_T moved = 0;
    const bool read =
        query(process, ProcessBasicInformation, &basic, sizeof basic, &size) >= 0 &&
        ReadProcessMemory(process, reinterpret_cast<char*>(basic.PebBaseAddress) + 0x20,
                          &parameters, sizeof parameters, &moved) &&
        parameters &&
        ReadProcessMemory(process, reinterpret_cast<void*>(parameters + 0x40C), &value,
                          sizeof value, &moved);
    CloseHandle(process);
    return read ? std::optional<ULONG>(value) : std::nullopt;
}

// What this Windows supports of the creation-time mitigations (ProcessMitigationOptionsMask):
// zero where the system tells none.
DWORD64 supported_mitigations() {
    DWORD64 mask[2] = {0, 0};
    if (!GetProcessMitigationPolicy(GetCurrentProcess(), ProcessMitigationOptionsMask, mask,
                                    sizeof mask))
        GetProcessMitigationPolicy(GetCurrentProcess(), ProcessMitigationOptionsMask, mask,
                                   sizeof mask[0]);
    return mask[0];
}

// A mitigation policy's first DWORD, read from outside; "error N" when it cannot be read.
QByteArray mitigation_of(long long id, PROCESS_MITIGATION_POLICY kind) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, DWORD(id));
    if (!process)
        return "open error " + QByteArray::number(qulonglong(GetLastError()));
    DWORD value = 0;
    const bool read = GetProcessMitigationPolicy(process, kind, &value, sizeof value);
    const DWORD error = GetLastError();
    CloseHandle(process);
    return read ? QByteArray::number(qulonglong(value))
                : "error " + QByteArray::number(qulonglong(error));
}

// Whether this system lists a process's own handles (ProcessHandleInformation, 51), as every
// Windows since 8 does.
bool lists_own_handles() {
    using Query = NTSTATUS(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
    std::vector<ULONG_PTR> bytes(1 << 14);
    ULONG needed = 0;
    const NTSTATUS status = from_ntdll<Query>("NtQueryInformationProcess")(
        GetCurrentProcess(), 51, bytes.data(), ULONG(bytes.size() * sizeof(ULONG_PTR)), &needed);
    return status != static_cast<NTSTATUS>(0xC0000003) &&
           status != static_cast<NTSTATUS>(0xC0000002);
}

// Every handle of the system, as NtQuerySystemInformation(SystemExtendedHandleInformation, 64)
// lists them (phnt's ntexapi.h).
struct System_handle {
    PVOID object;
    ULONG_PTR process;
    ULONG_PTR value;
    ULONG granted;
    USHORT creator_back_trace;
    USHORT type_index;
    ULONG attributes;
    ULONG reserved;
};

std::vector<System_handle> system_handles(NTSTATUS& status) {
    using Query = NTSTATUS(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
    const auto query = from_ntdll<Query>("NtQuerySystemInformation");
    std::vector<ULONG_PTR> bytes(1 << 16);
    status = static_cast<NTSTATUS>(0xC0000004);
    for (int tries = 0; status == static_cast<NTSTATUS>(0xC0000004) && tries < 10; ++tries) {
        ULONG needed = 0;
        status = query(64, bytes.data(), ULONG(bytes.size() * sizeof(ULONG_PTR)), &needed);
        if (status == static_cast<NTSTATUS>(0xC0000004))
            bytes.resize(std::max<std::size_t>(needed / sizeof(ULONG_PTR), bytes.size()) * 2);
    }
    if (status < 0)
        return {};
    const ULONG_PTR count = bytes[0];
    const auto* first = reinterpret_cast<const System_handle*>(bytes.data() + 2);
    return {first, first + count};
}

// The handles of the worker `id` that are a file, a key, a process or a thread and give it
// anything: all but its end of the pipe to this process, its current directory at traverse
// access, a key of the machine's opened for reading, and itself and its threads. Each as
// "type value: what"; "cannot list: ..." when the system does not list them.
QStringList worker_handles_beyond_its_own(long long id) {
    const HANDLE worker =
        OpenProcess(PROCESS_DUP_HANDLE | PROCESS_QUERY_INFORMATION, FALSE, DWORD(id));
    if (!worker)
        return {QStringLiteral("cannot list: open error %1").arg(GetLastError())};
    // Handles of this process's own, one of each type, show the types' indexes.
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const HANDLE file =
        CreateFileW(self, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key);
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId());
    const HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
    NTSTATUS status = 0;
    const std::vector<System_handle> all = system_handles(status);
    std::map<USHORT, QString> types;
    for (const System_handle& h : all) {
        if (h.process != GetCurrentProcessId())
            continue;
        const auto value = reinterpret_cast<HANDLE>(h.value);
        if (value == file)
            types[h.type_index] = QStringLiteral("File");
        else if (value == reinterpret_cast<HANDLE>(key))
            types[h.type_index] = QStringLiteral("Key");
        else if (value == process)
            types[h.type_index] = QStringLiteral("Process");
        else if (value == thread)
            types[h.type_index] = QStringLiteral("Thread");
    }
    CloseHandle(file);
    RegCloseKey(key);
    CloseHandle(process);
    CloseHandle(thread);
    if (status < 0 || types.size() != 4) {
        CloseHandle(worker);
        return {QStringLiteral("cannot list: status %1, %2 types known")
                    .arg(qulonglong(ULONG(status)), 0, 16)
                    .arg(types.size())};
    }
    using Query_key = NTSTATUS(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
    const auto query_key = from_ntdll<Query_key>("NtQueryKey");
    QStringList beyond;
    for (const System_handle& h : all) {
        if (h.process != ULONG_PTR(id) || !types.count(h.type_index))
            continue;
        const QString type = types[h.type_index];
        HANDLE copy = nullptr;
        QString what;
        if (!DuplicateHandle(worker, reinterpret_cast<HANDLE>(h.value), GetCurrentProcess(), &copy,
                             0, FALSE, DUPLICATE_SAME_ACCESS)) {
            what = QStringLiteral("not duplicated, error %1").arg(GetLastError());
        } else if (type == QLatin1String("File")) {
            ULONG server = 0;
            constexpr ULONG traverse = FILE_TRAVERSE | SYNCHRONIZE;
            if (GetFileType(copy) == FILE_TYPE_PIPE && GetNamedPipeServerProcessId(copy, &server) &&
                server == GetCurrentProcessId())
                what.clear(); // its end of the pipe to this process
            else if (GetFileType(copy) == FILE_TYPE_DISK && (h.granted & ~traverse) == 0)
                what.clear(); // a directory to traverse: its current one
            else
                what = QStringLiteral("file type %1, access 0x%2")
                           .arg(GetFileType(copy))
                           .arg(h.granted, 0, 16);
        } else if (type == QLatin1String("Key")) {
            alignas(8) unsigned char bytes[2048] = {};
            ULONG size = 0;
            QString name;
            if (query_key && query_key(copy, 3, bytes, sizeof bytes - 2, &size) >= 0) {
                ULONG length = 0;
                std::memcpy(&length, bytes, sizeof length);
                name = QString::fromWCharArray(reinterpret_cast<const wchar_t*>(bytes + 4),
                                               int(length / 2));
            }
            constexpr ULONG changes = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK |
                                      DELETE | WRITE_DAC | WRITE_OWNER;
            if (!name.startsWith(QLatin1String("\\REGISTRY\\MACHINE"), Qt::CaseInsensitive) ||
                (h.granted & changes))
                what = name + QStringLiteral(", access 0x%1").arg(h.granted, 0, 16);
        } else if (type == QLatin1String("Process")) {
            if (GetProcessId(copy) != DWORD(id))
                what = QStringLiteral("process %1 (the test is %2)")
                           .arg(GetProcessId(copy))
                           .arg(GetCurrentProcessId());
        } else if (GetProcessIdOfThread(copy) != DWORD(id)) {
            what = QStringLiteral("a thread of process %1 (the test is %2)")
                       .arg(GetProcessIdOfThread(copy))
                       .arg(GetCurrentProcessId());
        }
        if (copy)
            CloseHandle(copy);
        if (!what.isEmpty())
            beyond.append(QStringLiteral("%1 0x%2: %3").arg(type).arg(h.value, 0, 16).arg(what));
    }
    CloseHandle(worker);
    return beyond;
}

double ms_since(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

} // namespace

class Tst_worker_rights_win : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void inherits_nothing_but_its_pipe_and_section();
    void reads_its_requests_and_writes_none();
    void ends_with_the_program();
    void a_crash_ends_it_at_once_data();
    void a_crash_ends_it_at_once();
    void the_pipe_keeps_its_deadline_and_breaks_with_the_worker();
    void runs_on_a_lockdown_token();
    void runs_at_untrusted_integrity();
    void runs_in_a_lowbox_without_capabilities();
    void a_suspended_process_takes_another_primary_token();
    void touches_nothing_of_the_users();
    void touches_nothing_of_the_users_data();
    void loads_no_library_after_its_warm_up_data();
    void loads_no_library_after_its_warm_up();
    void runs_in_a_job_that_bounds_it();
    void its_loader_maps_on_its_main_thread_alone();
    void runs_with_its_mitigations_data();
    void runs_with_its_mitigations();
    void makes_no_code_of_its_own();
    void holds_no_handle_beyond_its_pipe_data();
    void holds_no_handle_beyond_its_pipe();
    void the_worker_reads_the_largest_picture_within_its_job();
};

void Tst_worker_rights_win::inherits_nothing_but_its_pipe_and_section() {
    // As curl's sockets are: inheritable, and open while workers start.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const HANDLE event = CreateEventW(&inheritable, TRUE, TRUE, nullptr);
    QVERIFY(event);
    const QByteArray request = "handle " + QByteArray::number(reinterpret_cast<qulonglong>(event));
    QCOMPARE(say(request), QList<QByteArray>{"handle=inherited"});
    const auto probe = started(probe_program());
    QVERIFY(probe);
    QCOMPARE_NE(value(ask(*probe, request), "handle"), QByteArray("inherited"));
    CloseHandle(event);
}

// The section the requests come through is the program's memory: the worker may read it, and
// neither write into it nor make itself a way to.
void Tst_worker_rights_win::reads_its_requests_and_writes_none() {
    const auto probe = started(probe_program());
    QVERIFY(probe);
    const QByteArray answer = value(ask(*probe, "section"), "section");
    // Requests larger than the section come by the pipe, and the next fits the section again.
    const QByteArray large(int(6 << 20), 'x');
    QCOMPARE(ask(*probe, "unknown " + large), QList<QByteArray>{"unknown=unknown"});
    QCOMPARE(value(ask(*probe, "section"), "section"), answer);
    LUMOTRA_SKIP_UNDER_WINE_IF(
        answer == "writable handle",
        "Wine duplicates the section's handle for writing: it checks the section's list "
        "against the worker's user, which it keeps enabled (it answered writable handle)");
    QCOMPARE(answer, QByteArray("read-only"));
}

void Tst_worker_rights_win::ends_with_the_program() {
    // A program that holds a worker and a plain child, killed as closing the window ends it.
    QProcess program;
    program.start(helper_program(QStringLiteral("worker_rights_host")), {probe_program()});
    QVERIFY(program.waitForReadyRead(30000));
    const QList<QByteArray> ids = program.readAllStandardOutput().trimmed().split(' ');
    QCOMPARE(ids.size(), 2);
    const Opened_process worker(ids[0].toLongLong());
    const Opened_process plain_child(ids[1].toLongLong());
    QVERIFY(worker.ok());
    QVERIFY(plain_child.ok());
    QVERIFY(!worker.ends_within(0));
    program.kill(); // TerminateProcess
    QVERIFY(program.waitForFinished(10000));
    QVERIFY(worker.ends_within(5000));
    // Not that Windows ends a program's children with it: the plain child goes on.
    QVERIFY(!plain_child.ends_within(500));
    TerminateProcess(plain_child.get(), 0);
}

void Tst_worker_rights_win::a_crash_ends_it_at_once_data() {
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("access violation") << QByteArray("crash");
    QTest::newRow("abort") << QByteArray("abort");
    QTest::newRow("uncaught exception") << QByteArray("throw");
}

void Tst_worker_rights_win::a_crash_ends_it_at_once() {
    // No crash report, debugger or error box holds the worker (or writes into its pipe) until
    // the check's deadline: the program sees the pipe break at once.
    QFETCH(QByteArray, command);
    const auto probe = started(probe_program());
    QVERIFY(probe);
    QVERIFY(!value(ask(*probe, "token"), "integrity").isEmpty());
    const Opened_process process(probe->id());
    QVERIFY(process.ok());
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(ask(*probe, command, 10s), QList<QByteArray>{"gone"});
    QCOMPARE_LT(timer.elapsed(), 5000);
    QVERIFY(process.ends_within(5000));
}

void Tst_worker_rights_win::the_pipe_keeps_its_deadline_and_breaks_with_the_worker() {
    const auto probe = started(probe_program());
    QVERIFY(probe);
    QVERIFY(!value(ask(*probe, "token"), "integrity").isEmpty());
    // Nothing asked, nothing comes: the read ends at its deadline, cancelled.
    char buffer[64];
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(probe->receive(buffer, sizeof buffer, std::chrono::steady_clock::now() + 300ms),
             std::size_t{0});
    QCOMPARE_GE(timer.elapsed(), 290);
    QCOMPARE_LT(timer.elapsed(), 3000);
    // The cancelled read took nothing: the next exchange goes as ever.
    QVERIFY(!value(ask(*probe, "token"), "integrity").isEmpty());
    // A worker that ends breaks the pipe: both ways fail at once, not at the deadline.
    const QByteArray exit = test::request_for("exit");
    QVERIFY(probe->send(exit, std::chrono::steady_clock::now() + 10s));
    timer.restart();
    QCOMPARE(probe->receive(buffer, sizeof buffer, std::chrono::steady_clock::now() + 30s),
             std::size_t{0});
    QVERIFY(!probe->send(exit, std::chrono::steady_clock::now() + 30s));
    QCOMPARE_LT(timer.elapsed(), 5000);
}

void Tst_worker_rights_win::runs_on_a_lockdown_token() {
    const QList<QByteArray> own = say("token");
    QVERIFY(!values(own, "privilege").isEmpty());
    const auto probe = started(probe_program());
    QVERIFY(probe);
    // The main thread let the warm-up's token go before the first request.
    QCOMPARE(ask(*probe, "thread_token"), QList<QByteArray>{"thread_token=none"});
    const QList<QByteArray> token = token_from_outside(probe->id());
    // Every group only denies, the logon SID and the label aside.
    QCOMPARE(value(token, "groups_enabled"), QByteArray("0"));
    LUMOTRA_SKIP_UNDER_WINE_IF(
        value(token, "user") == "enabled" && value(token, "restricting").startsWith("error"),
        "Wine keeps the user enabled and every privilege in a restricted token, and "
        "answers no query of its restricting SIDs (it makes every group deny-only)");
    QCOMPARE(value(token, "user"), QByteArray("deny-only"));
    QCOMPARE(value(token, "privileges"), QByteArray("0"));
    QCOMPARE(value(token, "restricting"), QByteArray("1"));
    QCOMPARE(value(token, "restricting_sid"), QByteArray("null"));
}

void Tst_worker_rights_win::runs_at_untrusted_integrity() {
    const QList<QByteArray> own = say("token");
    const auto probe = started(probe_program());
    QVERIFY(probe);
    QVERIFY(!value(ask(*probe, "thread_token"), "thread_token").isEmpty()); // warmed up, lowered
    const QList<QByteArray> token = token_from_outside(probe->id());
    LUMOTRA_SKIP_UNDER_WINE_IF(
        value(token, "integrity") == value(own, "integrity"),
        "Wine runs the worker at its parent's integrity: its NtSetInformationToken takes "
        "TokenIntegrityLevel and keeps nothing, and every query reads it high");
    // Untrusted, or the low one it started on where the system refused it untrusted.
    qInfo("the worker runs at integrity %s", value(token, "integrity").constData());
    QVERIFY(!value(token, "integrity").isEmpty());
    QCOMPARE_LE(value(token, "integrity").toULong(), SECURITY_MANDATORY_LOW_RID);
}

void Tst_worker_rights_win::runs_in_a_lowbox_without_capabilities() {
    const auto probe = started(probe_program());
    QVERIFY(probe);
    QCOMPARE(ask(*probe, "thread_token"), QList<QByteArray>{"thread_token=none"});
    const QList<QByteArray> token = token_from_outside(probe->id());
    LUMOTRA_SKIP_UNDER_WINE_IF(
        value(token, "appcontainer") != "1",
        "Wine makes no lowbox token: its NtCreateLowBoxToken answers success and no token "
        "(the worker's token reads appcontainer=" +
            value(token, "appcontainer") + ")");
    // A package of the program's own, no capability: no network, not even the loopback.
    QCOMPARE(value(token, "appcontainer"), QByteArray("1"));
    QCOMPARE(value(token, "capabilities"), QByteArray("0"));
    QVERIFY2(value(token, "package").startsWith("S-1-15-2-"), value(token, "package"));
}

// The call that puts a worker in its lowbox, on a token Wine makes too: a restricted version of
// the test's own, made the primary token of a child that has not run yet.
void Tst_worker_rights_win::a_suspended_process_takes_another_primary_token() {
    HANDLE own = nullptr;
    QVERIFY(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &own));
    HANDLE restricted = nullptr;
    QVERIFY(CreateRestrictedToken(own, DISABLE_MAX_PRIVILEGE, 0, nullptr, 0, nullptr, 0, nullptr,
                                  &restricted));
    CloseHandle(own);
    const auto id_of = [](HANDLE token) {
        TOKEN_STATISTICS statistics{};
        DWORD size = 0;
        return GetTokenInformation(token, TokenStatistics, &statistics, sizeof statistics, &size)
                   ? (quint64(statistics.TokenId.HighPart) << 32) | statistics.TokenId.LowPart
                   : quint64(0);
    };
    std::wstring command =
        L"\"" + QDir::toNativeSeparators(probe_program()).toStdWString() + L"\" nothing";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    QVERIFY(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                           nullptr, nullptr, &startup, &started));
    const bool put = put_in_lowbox(started.hProcess, restricted);
    const DWORD error = GetLastError();
    HANDLE now = nullptr;
    const bool opened = OpenProcessToken(started.hProcess, TOKEN_QUERY, &now);
    TerminateProcess(started.hProcess, 1);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    const quint64 was = id_of(restricted), is = opened ? id_of(now) : 0;
    CloseHandle(restricted);
    if (now)
        CloseHandle(now);
    LUMOTRA_SKIP_UNDER_WINE_IF(
        !put && error == 0xC0000002,

        "Wine's NtSetInformationProcess takes no ProcessAccessToken (STATUS_NOT_IMPLEMENTED)");
    QVERIFY2(put, qPrintable(QString::number(error, 16)));
    QVERIFY(opened);
    QCOMPARE(is, was);
}

void Tst_worker_rights_win::touches_nothing_of_the_users_data() {
    QTest::addColumn<QByteArray>("what");
    QTest::addColumn<QByteArray>("wine_reason");
    QTest::newRow("read a file in the user's folder")
        << QByteArray("read")
        << QByteArray("Wine checks no restricting SIDs, and keeps the "
                      "user enabled: the worker reads what the user may");
    QTest::newRow("open a key of the user's")
        << QByteArray("registry") << QByteArray("Wine checks no restricting SIDs on keys");
    QTest::newRow("write into the user's folder")
        << QByteArray("write") << QByteArray("Wine checks neither restricting SIDs nor labels");
    QTest::newRow("connect to a loopback listener")
        << QByteArray("connect")
        << QByteArray("Wine makes sockets without an access check, and no lowbox token");
    QTest::newRow("find the test's window")
        << QByteArray("window")
        << QByteArray("Wine let the worker see a window of another desktop");
}

void Tst_worker_rights_win::touches_nothing_of_the_users() {
    QFETCH(QByteArray, what);
    QFETCH(QByteArray, wine_reason);
    const QString home = QDir::fromNativeSeparators(qEnvironmentVariable("USERPROFILE"));
    QVERIFY(QDir(home).exists());
    const QString mark = QString::number(GetCurrentProcessId());
    const QString readable = home + QStringLiteral("/lumotra-test-read-%1.txt").arg(mark);
    const QString writable = home + QStringLiteral("/lumotra-test-write-%1.txt").arg(mark);
    {
        QFile file(readable);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the user's own");
    }
    const Loopback_listener listener;
    QVERIFY(listener.port() > 0);
    const std::wstring title = L"lumotra test window " + mark.toStdWString();
    std::unique_ptr<Test_window> window;
    if (what == "window") {
        window = std::make_unique<Test_window>(title);
        if (!window->made() && running_under_wine())
            QSKIP("Wine makes no top-level window here: no display driver of its answers");
        QVERIFY2(window->made(), qPrintable(QString::number(window->error())));
    }
    QByteArray command = what;
    if (what == "read")
        command += ' ' + QDir::toNativeSeparators(readable).toUtf8();
    else if (what == "write")
        command += ' ' + QDir::toNativeSeparators(writable).toUtf8();
    else if (what == "connect")
        command += ' ' + QByteArray::number(listener.port());
    else if (what == "window")
        command += ' ' + QString::fromStdWString(title).toUtf8();
    const QByteArray allowed = what == "window" ? "found" : "ok";
    // A plain child of the test may.
    QCOMPARE(value(say(command), what), allowed);
    const auto probe = started(probe_program());
    QVERIFY(probe);
    const QByteArray answer = value(ask(*probe, command), what);
    window.reset();
    QFile::remove(readable);
    QFile::remove(writable);
    QVERIFY(!answer.isEmpty());
    LUMOTRA_SKIP_UNDER_WINE_IF(answer == allowed, wine_reason + " (it answered " + answer + ")");
    QCOMPARE_NE(answer, allowed);
}

void Tst_worker_rights_win::loads_no_library_after_its_warm_up_data() {
    QTest::addColumn<QString>("worker");
    QTest::addColumn<bool>("loads_one");
    QTest::newRow("the picture worker") << built_picture_worker() << false;
    QTest::newRow("a worker that loads one on purpose")
        << helper_program(QStringLiteral("faulty_picture_worker")) << true;
}

void Tst_worker_rights_win::loads_no_library_after_its_warm_up() {
    // What a picture needs is loaded before the worker lets its warm-up token go: the modules
    // it holds once ready are the ones it holds after a picture in every encoding.
    QFETCH(QString, worker);
    QFETCH(bool, loads_one);
    const auto checks = started(worker);
    QVERIFY(checks);
    const QStringList ready = modules_of(checks->id());
    QVERIFY2(ready.size() > 5, qPrintable(ready.join(QLatin1Char(' '))));
    const QImage code = qr_code("https://example.com/modules");
    for (const QSize size : {QSize(240, 240), QSize(1100, 1100)}) {
        for (const Encoding& picture : every_encoding(centred_on_white(code, size)))
            QVERIFY2(ask(*checks, picture.bytes) != QList<QByteArray>{"gone"},
                     qPrintable(picture.name));
    }
    // zbar converts a code's text in the set it names or that its bytes suggest: each set's
    // tables were read in the warm-up, and a conversion reads the same text after it.
    for (const Character_set_code& text : character_set_codes())
        QCOMPARE(ask(*checks, jpeg_bytes(text.picture)), QList<QByteArray>{text.text});
    if (loads_one) // the test build loads a library on a picture 336 wide
        ask(*checks, png_bytes(centred_on_white(code, QSize(336, 336))));
    const QStringList after = modules_of(checks->id());
    if (loads_one) {
        QVERIFY2(after != ready, "a library loaded after the warm-up went unseen");
        return;
    }
    QStringList added = after;
    for (const QString& name : ready)
        added.removeAll(name);
    QVERIFY2(after == ready, qPrintable(QStringLiteral("loaded after the warm-up: ") +
                                        added.join(QLatin1Char(' '))));
}

void Tst_worker_rights_win::runs_in_a_job_that_bounds_it() {
    QCOMPARE(say("child"), QList<QByteArray>{"child=ok"});
    QCOMPARE(say("allocate 400"), QList<QByteArray>{"allocate=ok"});
    const auto probe = started(probe_program());
    QVERIFY(probe);
    const QList<QByteArray> job = ask(*probe, "job");
    QCOMPARE(value(job, "in_job"), QByteArray("1"));
    const QList<QByteArray> child = ask(*probe, "child");
    LUMOTRA_SKIP_UNDER_WINE_IF(
        value(job, "limit_flags") == "0" && child[0] == "child=ok",
        "Wine puts the worker in its job and ends it with the job, but keeps none of the "
        "job's limits: it answers no limits, and the worker starts a child and commits "
        "400 MB");
    constexpr unsigned long long limits =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_ACTIVE_PROCESS |
        JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    QCOMPARE(value(job, "limit_flags").toULongLong() & limits, limits);
    QCOMPARE(value(job, "active_processes"), QByteArray("1"));
    QCOMPARE(value(job, "ui"), QByteArray::number(JOB_OBJECT_UILIMIT_ALL));
    // Its memory: the check's bound and room, far below what a bomb would take.
    const unsigned long long memory = value(job, "process_memory").toULongLong();
    QCOMPARE_GE(memory, picture_bounds::max_memory + (64ull << 20));
    QCOMPARE_LT(memory, 400ull << 20);
    // ERROR_NOT_ENOUGH_QUOTA (1816) as Windows documents it; any refusal will do.
    QVERIFY2(value(child, "child").startsWith("error"), child.join(' ').constData());
    QVERIFY(value(ask(*probe, "allocate 400"), "allocate").startsWith("error"));
}

void Tst_worker_rights_win::its_loader_maps_on_its_main_thread_alone() {
    // A plain child keeps the default (0: the system's four threads), so the field read is the
    // one the program wrote.
    QProcess plain;
    plain.start(probe_program(), {QStringLiteral("wait")});
    QVERIFY(plain.waitForStarted());
    const std::optional<ULONG> by_default = loader_threads_of(plain.processId());
    plain.kill();
    plain.waitForFinished();
    QCOMPARE(by_default, std::optional<ULONG>(0));
    for (const QString& program : {probe_program(), built_picture_worker()}) {
        const auto worker = started(program);
        QVERIFY(worker);
        const std::optional<ULONG> threads = loader_threads_of(worker->id());
        LUMOTRA_SKIP_UNDER_WINE_IF(
            threads == std::optional<ULONG>(0),
            "Wine builds the process parameters anew as the process starts: the block the "
            "program wrote while it was suspended (and read back, 1) is not the one its PEB "
            "names once it runs, and Wine's loader has no threads");
        QCOMPARE(threads, std::optional<ULONG>(1));
    }
}

void Tst_worker_rights_win::runs_with_its_mitigations_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<qulonglong>("supported");
    QTest::addColumn<uint>("on"); // the bits of the policy's DWORD that show it on
    QTest::newRow("no win32k system calls")
        << int(ProcessSystemCallDisablePolicy)
        << qulonglong(PROCESS_CREATION_MITIGATION_POLICY_WIN32K_SYSTEM_CALL_DISABLE_MASK) << 1u;
    QTest::newRow("no dynamic code")
        << int(ProcessDynamicCodePolicy)
        << qulonglong(PROCESS_CREATION_MITIGATION_POLICY_PROHIBIT_DYNAMIC_CODE_MASK) << 1u;
    QTest::newRow("no extension points")
        << int(ProcessExtensionPointDisablePolicy)
        << qulonglong(PROCESS_CREATION_MITIGATION_POLICY_EXTENSION_POINT_DISABLE_MASK) << 1u;
    QTest::newRow("no remote and no low-label images")
        << int(ProcessImageLoadPolicy)
        << qulonglong(PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_NO_REMOTE_MASK |
                      PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_NO_LOW_LABEL_MASK)
        << 3u;
    QTest::newRow("system fonts only")
        << int(ProcessFontDisablePolicy)
        << qulonglong(PROCESS_CREATION_MITIGATION_POLICY_FONT_DISABLE_MASK) << 1u;
    // Not in the mask: every Windows 10 since 1709 has it.
    QTest::newRow("no child process") << int(ProcessChildProcessPolicy) << qulonglong(0) << 1u;
    // Set by the worker itself once warmed up.
    QTest::newRow("strict handle checks")
        << int(ProcessStrictHandleCheckPolicy)
        << qulonglong(PROCESS_CREATION_MITIGATION_POLICY_STRICT_HANDLE_CHECKS_MASK) << 3u;
    QTest::newRow("Microsoft-signed images only")
        << int(ProcessSignaturePolicy)
        << qulonglong(PROCESS_CREATION_MITIGATION_POLICY_BLOCK_NON_MICROSOFT_BINARIES_MASK) << 1u;
}

void Tst_worker_rights_win::runs_with_its_mitigations() {
    QFETCH(int, kind);
    QFETCH(qulonglong, supported);
    QFETCH(uint, on);
    const DWORD64 mask = supported_mitigations();
    const auto worker = started(built_picture_worker());
    QVERIFY(worker);
    const QByteArray value = mitigation_of(worker->id(), PROCESS_MITIGATION_POLICY(kind));
    const QByteArray own = mitigation_of(GetCurrentProcessId(), PROCESS_MITIGATION_POLICY(kind));
    qInfo("the worker reads %s, the test %s, the options mask 0x%llx", value.constData(),
          own.constData(), static_cast<unsigned long long>(mask));
    LUMOTRA_SKIP_UNDER_WINE_IF(
        mask == 0 && value == "0",
        "Wine answers GetProcessMitigationPolicy with success and writes nothing, for every "
        "class and for the options mask (which reads all zero, as from a system that offers "
        "none); it takes the creation attributes and enforces none");
    QVERIFY2(mask & supported || !supported, "a Windows 10 supports it");
    QVERIFY2((value.toULong() & on) == on, value.constData());
    // The test's own process has none of them: the read is the worker's.
    QVERIFY2(own.startsWith("error") || (own.toULong() & on) != on, own.constData());
}

void Tst_worker_rights_win::makes_no_code_of_its_own() {
    QCOMPARE(say("dynamic_code"), QList<QByteArray>{"dynamic_code=ok"});
    const auto probe = started(probe_program());
    QVERIFY(probe);
    const QByteArray answer = value(ask(*probe, "dynamic_code"), "dynamic_code");
    LUMOTRA_SKIP_UNDER_WINE_IF(answer == "ok",
                               "Wine keeps no dynamic-code policy: the worker made a page it "
                               "wrote executable");
    // ERROR_DYNAMIC_CODE_BLOCKED (1655) as Windows documents it; any refusal will do.
    QVERIFY2(answer.startsWith("error"), answer.constData());
}

void Tst_worker_rights_win::holds_no_handle_beyond_its_pipe_data() {
    QTest::addColumn<QString>("worker");
    QTest::addColumn<bool>("keeps_a_key");
    QTest::newRow("the picture worker") << built_picture_worker() << false;
    QTest::newRow("the probe") << probe_program() << false;
    QTest::newRow("a probe that keeps a key of the user's") << probe_program() << true;
}

void Tst_worker_rights_win::holds_no_handle_beyond_its_pipe() {
    QFETCH(QString, worker);
    QFETCH(bool, keeps_a_key);
    if (keeps_a_key)
        qputenv("LUMOTRA_TEST_KEEP_KEY", "1");
    auto process = Worker_process::start(worker, picture_bounds::max_memory);
    qunsetenv("LUMOTRA_TEST_KEEP_KEY");
    QVERIFY(process);
    char byte = 0;
    const bool ready = process->receive(&byte, 1, std::chrono::steady_clock::now() + 60s) == 1 &&
                       byte == check_messages::ready;
    if (keeps_a_key && !ready) {
        // The worker listed its own handles and would not go on with the key.
        process->ending(5s);
        QCOMPARE(process->exit_status(),
                 std::optional<long long>(check_messages::exit_walls_refused));
        return;
    }
    QVERIFY(ready);
    const QStringList beyond = worker_handles_beyond_its_own(process->id());
    QVERIFY2(beyond.isEmpty() || !beyond.first().startsWith(QLatin1String("cannot list")),
             qPrintable(beyond.join(QLatin1Char(' '))));
    // What a worker that kept a key of the user's holds, as the list from outside shows it.
    const bool key_seen = std::any_of(beyond.begin(), beyond.end(), [](const QString& handle) {
        return handle.contains(QLatin1String("\\REGISTRY\\USER\\"), Qt::CaseInsensitive) &&
               handle.endsWith(QLatin1String("\\Software, access 0x20019"), Qt::CaseInsensitive);
    });
    QCOMPARE(key_seen, keeps_a_key);
    LUMOTRA_SKIP_UNDER_WINE_IF(
        !lists_own_handles() && !beyond.isEmpty(),
        "Wine answers no ProcessHandleInformation (STATUS_INVALID_INFO_CLASS), so the worker "
        "cannot list its own handles, and its DLLs keep keys of the user's and the machine's "
        "open with every access (Wine checks none); the list from outside, which Wine gives, "
        "shows them " +
            beyond.join(QLatin1Char(' ')).toUtf8());
    QVERIFY2(beyond.isEmpty(), qPrintable(beyond.join(QLatin1Char(' '))));
}

void Tst_worker_rights_win::the_worker_reads_the_largest_picture_within_its_job() {
    // What the job's memory limit was chosen by: the worker's own commit once it has warmed
    // up, and the largest picture's check on top of it. And what a worker costs to start.
    QElapsedTimer timer;
    timer.start();
    const auto worker = started(built_picture_worker());
    QVERIFY(worker);
    const double start_ms = ms_since(timer);
    const QByteArray small = png_bytes(qr_code("https://example.com/small"));
    timer.restart();
    QCOMPARE(ask(*worker, small), QList<QByteArray>{"https://example.com/small"});
    const double first_ms = ms_since(timer);
    timer.restart();
    QCOMPARE(ask(*worker, small), QList<QByteArray>{"https://example.com/small"});
    const double next_ms = ms_since(timer);
    const Opened_process process(worker->id());
    QVERIFY(process.ok());
    const std::size_t idle = process.committed_private();
    QVERIFY(idle > 0);

    // 4096 x 4096, a code on a white page with a noisy border that keeps the PNG's bytes
    // within what the bounds ask of a picture this large.
    const QImage code = qr_code("https://example.com/largest", 12);
    QImage page = noise_with_code(4096, 4096, code, 1600);
    const QByteArray largest = png_bytes(page);
    QVERIFY(pixels_within_bounds(4096, 4096, largest.size()));
    timer.restart();
    QCOMPARE(ask(*worker, largest), QList<QByteArray>{"https://example.com/largest"});
    const double largest_ms = ms_since(timer);
    qInfo("start %.1f ms, first check (the worker loading and warming up) %.1f ms, next small "
          "check %.1f ms, idle commit %.1f MB, the largest picture (%.1f MB of PNG) %.0f ms",
          start_ms, first_ms, next_ms, double(idle) / (1 << 20), double(largest.size()) / (1 << 20),
          largest_ms);

    const auto probe = started(probe_program());
    QVERIFY(probe);
    const QList<QByteArray> job = ask(*probe, "job");
    LUMOTRA_SKIP_UNDER_WINE_IF(
        value(job, "limit_flags") == "0",
        "Wine answers no limits of the worker's job: the room above the worker's own "
        "commit is not known here");
    const std::size_t memory = value(job, "process_memory").toULongLong();
    QCOMPARE_GE(memory, idle + picture_bounds::max_memory + (32u << 20));
}

QTEST_GUILESS_MAIN(Tst_worker_rights_win)
#include "tst_worker_rights_win.moc"
