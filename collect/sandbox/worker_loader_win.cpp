#include "sandbox/worker_loader_win.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
// after windows.h, which it needs
#include <winternl.h>

namespace lumotra {

namespace {

// RTL_USER_PROCESS_PARAMETERS on x64, as the public NT headers (phnt's ntrtl.h) lay it out:
// MaximumLength at 0, Length at 4, Flags at 8, the image path, command line and the other
// strings' UNICODE_STRINGs from 0x38 on, ProcessGroupId at 0x408 and LoaderThreads, the loader
// pool's size, at 0x40C (since Windows 10's parallel loader). 1 means the main thread alone.
// The PEB holds the parameters' address at 0x20.
constexpr std::size_t peb_parameters = 0x20;
constexpr std::size_t loader_threads_at = 0x40C;
constexpr std::size_t fixed_part_needed = loader_threads_at + sizeof(ULONG);
constexpr ULONG normalized = 0x1; // RTL_USER_PROC_PARAMS_NORMALIZED: string buffers are addresses

// Length counts the whole block, the strings that follow the fixed part too, so it tells only
// that the bytes are there: the fixed part ends where the first string begins. The strings
// whose buffers lie in the block: CurrentDirectory (0x38), DllPath (0x50), ImagePathName
// (0x60), CommandLine (0x70), WindowTitle (0xB0), DesktopInfo (0xC0), ShellInfo (0xD0),
// RuntimeData (0xE0).
constexpr std::size_t string_at[] = {0x38, 0x50, 0x60, 0x70, 0xB0, 0xC0, 0xD0, 0xE0};

bool read(HANDLE process, std::uintptr_t at, void* into, std::size_t size) {
    SIZE_T moved = 0;
    return ReadProcessMemory(process, reinterpret_cast<const void*>(at), into, size, &moved) &&
           moved == size;
}

// Whether the parameters at `block`, of which `head` holds the first bytes, have a fixed part
// long enough to hold the field.
bool holds_loader_threads(const unsigned char* head, std::size_t head_size, std::uintptr_t block) {
    ULONG length = 0, flags = 0;
    std::memcpy(&length, head + 4, sizeof length);
    std::memcpy(&flags, head + 8, sizeof flags);
    if (length < fixed_part_needed)
        return false;
    for (const std::size_t at : string_at) {
        if (at + sizeof(UNICODE_STRING) > head_size)
            continue;
        UNICODE_STRING s{};
        std::memcpy(&s, head + at, sizeof s);
        if (!s.Buffer || s.MaximumLength == 0)
            continue;
        const auto buffer = reinterpret_cast<std::uintptr_t>(s.Buffer);
        const std::uintptr_t offset = (flags & normalized) ? buffer - block : buffer;
        if (offset < length && offset < fixed_part_needed)
            return false; // a string where the field would be: an older, shorter layout
    }
    return true;
}

} // namespace

Loader_threads load_on_one_thread(HANDLE process) {
    using Query = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION basic{};
    ULONG size = 0;
    if (!query || query(process, ProcessBasicInformation, &basic, sizeof basic, &size) < 0 ||
        !basic.PebBaseAddress)
        return Loader_threads::refused;
    std::uintptr_t block = 0;
    unsigned char head[fixed_part_needed] = {};
    if (!read(process, reinterpret_cast<std::uintptr_t>(basic.PebBaseAddress) + peb_parameters,
              &block, sizeof block) ||
        !block || !read(process, block, head, 0x10))
        return Loader_threads::refused;
    ULONG length = 0;
    std::memcpy(&length, head + 4, sizeof length);
    if (length < fixed_part_needed)
        return Loader_threads::not_offered;
    if (!read(process, block, head, sizeof head))
        return Loader_threads::refused;
    if (!holds_loader_threads(head, sizeof head, block))
        return Loader_threads::not_offered;
    const ULONG one = 1;
    ULONG now = 0;
    SIZE_T written = 0;
    if (!WriteProcessMemory(process, reinterpret_cast<void*>(block + loader_threads_at), &one,
                            sizeof one, &written) ||
        written != sizeof one || !read(process, block + loader_threads_at, &now, sizeof now) ||
        now != one)
        return Loader_threads::refused;
    return Loader_threads::one;
}

} // namespace lumotra
