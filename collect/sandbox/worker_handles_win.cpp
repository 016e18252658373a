#include "sandbox/worker_handles_win.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
// after windows.h, which it needs
#include <winternl.h>

namespace lumotra {

namespace {

// ProcessHandleInformation (51, Windows 8 and later) answers PROCESS_HANDLE_SNAPSHOT_INFORMATION
// (phnt's ntpsapi.h): a count, a reserved word, then one entry a handle.
constexpr PROCESSINFOCLASS process_handle_information = static_cast<PROCESSINFOCLASS>(51);
struct Handle_entry {
    HANDLE value;
    ULONG_PTR handle_count;
    ULONG_PTR pointer_count;
    ACCESS_MASK granted;
    ULONG type_index;
    ULONG attributes;
    ULONG reserved;
};
struct Handle_snapshot {
    ULONG_PTR count;
    ULONG_PTR reserved;
    Handle_entry handles[1];
};
constexpr NTSTATUS length_mismatch = static_cast<NTSTATUS>(0xC0000004);
constexpr NTSTATUS invalid_info_class = static_cast<NTSTATUS>(0xC0000003);
constexpr NTSTATUS not_implemented = static_cast<NTSTATUS>(0xC0000002);

// KEY_NAME_INFORMATION of NtQueryKey's KeyNameInformation (3).
constexpr ULONG key_name_information = 3;

using Query_process = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
using Query_object = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
using Query_key = NTSTATUS(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

template <typename F> F from_ntdll(const char* name) {
    return reinterpret_cast<F>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

// The type's name, asked of the handle: a type query waits on nothing (a name query may, on a
// pipe opened for synchronous use).
std::wstring type_of(Query_object query, HANDLE handle) {
    alignas(8) unsigned char bytes[1024];
    ULONG size = 0;
    if (query(handle, ObjectTypeInformation, bytes, sizeof bytes, &size) < 0)
        return L"?";
    const auto* type = reinterpret_cast<const PUBLIC_OBJECT_TYPE_INFORMATION*>(bytes);
    return std::wstring(type->TypeName.Buffer, type->TypeName.Length / sizeof(wchar_t));
}

// The handle of the current directory, which the process parameters keep
// (RTL_USER_PROCESS_PARAMETERS.CurrentDirectory.Handle, x64 offset 0x48; the PEB holds the
// parameters at 0x20).
HANDLE current_directory_handle(Query_process query) {
    PROCESS_BASIC_INFORMATION basic{};
    ULONG size = 0;
    if (query(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, &size) < 0 ||
        !basic.PebBaseAddress)
        return nullptr;
    const unsigned char* parameters = nullptr;
    std::memcpy(&parameters, reinterpret_cast<const unsigned char*>(basic.PebBaseAddress) + 0x20,
                sizeof parameters);
    HANDLE handle = nullptr;
    if (parameters)
        std::memcpy(&handle, parameters + 0x48, sizeof handle);
    return handle;
}

bool starts_with(const std::wstring& text, const wchar_t* start) {
    const std::size_t n = std::wcslen(start);
    return text.size() >= n && _wcsnicmp(text.c_str(), start, n) == 0;
}

// The key's full name (\REGISTRY\...); empty when it cannot be asked.
std::wstring key_name(Query_key query, HANDLE key) {
    alignas(8) unsigned char bytes[2048];
    ULONG size = 0;
    if (!query ||
        query(key, key_name_information, bytes, sizeof bytes - sizeof(wchar_t), &size) < 0)
        return {};
    ULONG length = 0;
    std::memcpy(&length, bytes, sizeof length);
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes + sizeof(ULONG)),
                        std::min<ULONG>(length, sizeof bytes - sizeof(ULONG)) / sizeof(wchar_t));
}

bool machine_key_for_reading(Query_key query, HANDLE key, ACCESS_MASK granted) {
    constexpr ACCESS_MASK changes = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE |
                                    WRITE_DAC | WRITE_OWNER | ACCESS_SYSTEM_SECURITY;
    if (granted & changes)
        return false;
    const std::wstring name = key_name(query, key);
    return _wcsicmp(name.c_str(), L"\\REGISTRY\\MACHINE") == 0 ||
           starts_with(name, L"\\REGISTRY\\MACHINE\\");
}

// Whether the handle of `type` gives the worker nothing it may not have.
bool harmless(const std::wstring& type, const Handle_entry& entry, HANDLE pipe,
              HANDLE current_directory, Query_key query_key) {
    if (type == L"?")
        return false; // not known, so not let through
    if (type == L"File") {
        if (entry.value == pipe)
            return true;
        // Opened by the system at start to traverse, and held for its relative paths.
        constexpr ACCESS_MASK traverse = FILE_TRAVERSE | SYNCHRONIZE;
        return entry.value == current_directory && (entry.granted & ~traverse) == 0;
    }
    if (type == L"Key")
        return machine_key_for_reading(query_key, entry.value, entry.granted);
    if (type == L"Process")
        return GetProcessId(entry.value) == GetCurrentProcessId();
    if (type == L"Thread")
        return GetProcessIdOfThread(entry.value) == GetCurrentProcessId();
    return true;
}

} // namespace

bool flush_cached_keys() {
    for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_USERS}) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, nullptr, 0, MAXIMUM_ALLOWED, &key) == ERROR_SUCCESS &&
            RegCloseKey(key) != ERROR_SUCCESS)
            return false;
    }
    return RegDisablePredefinedCache() == ERROR_SUCCESS;
}

bool holds_only_its_own_handles(HANDLE pipe) {
    const auto query = from_ntdll<Query_process>("NtQueryInformationProcess");
    const auto query_object = from_ntdll<Query_object>("NtQueryObject");
    const auto query_key = from_ntdll<Query_key>("NtQueryKey");
    if (!query || !query_object)
        return false;
    ULONG size = 64 * 1024;
    ULONG asked = 0;
    std::unique_ptr<ULONG_PTR[]> storage;
    NTSTATUS status = length_mismatch;
    for (int tries = 0; status == length_mismatch && tries < 8; ++tries) {
        storage = std::make_unique<ULONG_PTR[]>(size / sizeof(ULONG_PTR) + 1);
        ULONG needed = 0;
        asked = size;
        status =
            query(GetCurrentProcess(), process_handle_information, storage.get(), size, &needed);
        size = std::max<ULONG>(needed, size) + 4096;
    }
    // Every Windows since 8 lists them: a system that knows no such class cannot, and has no
    // list to check.
    if (status == invalid_info_class || status == not_implemented)
        return true;
    if (status < 0)
        return false;
    const HANDLE current_directory = current_directory_handle(query);
    const auto* snapshot = reinterpret_cast<const Handle_snapshot*>(storage.get());
    // No entry is read past what the buffer holds, whatever the count says.
    const std::size_t room = (asked - offsetof(Handle_snapshot, handles)) / sizeof(Handle_entry);
    if (snapshot->count > room)
        return false;
    for (ULONG_PTR i = 0; i < snapshot->count; ++i) {
        const Handle_entry& entry = snapshot->handles[i];
        const std::wstring type = type_of(query_object, entry.value);
        if (harmless(type, entry, pipe, current_directory, query_key))
            continue;
        // Which one, for the developers: a Windows whose own libraries keep such a handle in
        // every process would refuse every worker.
        wchar_t line[160];
        std::swprintf(
            line, 160,
            L"lumotra picture worker: holds a handle it may not: %ls 0x%llx, "
            L"access 0x%lx ",
            type.c_str(),
            static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(entry.value)),
            static_cast<unsigned long>(entry.granted));
        const std::wstring name = type == L"Key" ? key_name(query_key, entry.value) : L"";
        OutputDebugStringW((line + name + L"\n").c_str());
        return false;
    }
    return true;
}

} // namespace lumotra
