// Stands in for an on-access virus scanner (or Explorer's thumbnailer, the search indexer,
// OneDrive): opens files for reading, without shared deletion, for a moment.
//   scanner_standin watch FOLDER HOLD_MS   every file made or written under FOLDER, once it
//                                          can be opened; prints "watching" when it is ready
//   scanner_standin hold FILE HOLD_MS      one file; prints "holding" once it has it open
// Runs until it is ended (watch) or the hold is over (hold).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

namespace {

// Opens `path` as a scanner does, waiting while its writer still has it to itself.
HANDLE open_like_a_scanner(const std::wstring& path, DWORD patience_ms) {
    const ULONGLONG deadline = GetTickCount64() + patience_ms;
    for (;;) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return h;
        if (GetLastError() != ERROR_SHARING_VIOLATION || GetTickCount64() >= deadline)
            return INVALID_HANDLE_VALUE;
        Sleep(1);
    }
}

void hold(const std::wstring& path, DWORD hold_ms) {
    const HANDLE h = open_like_a_scanner(path, 2000);
    if (h == INVALID_HANDLE_VALUE)
        return; // gone already, or a folder
    Sleep(hold_ms);
    CloseHandle(h);
}

int watch(const std::wstring& folder, DWORD hold_ms) {
    const HANDLE dir = CreateFileW(
        folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (dir == INVALID_HANDLE_VALUE)
        return 1;
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    alignas(DWORD) static char buffer[64 * 1024];
    constexpr DWORD changes = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                              FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_CREATION;
    bool announced = false;
    for (;;) {
        ResetEvent(overlapped.hEvent);
        if (!ReadDirectoryChangesW(dir, buffer, sizeof buffer, TRUE, changes, nullptr, &overlapped,
                                   nullptr))
            return 1;
        if (!announced) {
            std::printf("watching\n");
            std::fflush(stdout);
            announced = true;
        }
        DWORD got = 0;
        if (!GetOverlappedResult(dir, &overlapped, &got, TRUE))
            return 1;
        for (DWORD offset = 0; got > 0;) {
            const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + offset);
            if (info->Action == FILE_ACTION_ADDED || info->Action == FILE_ACTION_MODIFIED ||
                info->Action == FILE_ACTION_RENAMED_NEW_NAME) {
                const std::wstring path =
                    folder + L"\\" +
                    std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
                std::thread(hold, path, hold_ms).detach();
            }
            if (info->NextEntryOffset == 0)
                break;
            offset += info->NextEntryOffset;
        }
    }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4)
        return 2;
    const std::wstring mode = argv[1], path = argv[2];
    const DWORD hold_ms = static_cast<DWORD>(_wtoi(argv[3]));
    if (mode == L"watch")
        return watch(path, hold_ms);
    if (mode != L"hold")
        return 2;
    const HANDLE h = open_like_a_scanner(path, 5000);
    if (h == INVALID_HANDLE_VALUE)
        return 1;
    std::printf("holding\n");
    std::fflush(stdout);
    Sleep(hold_ms);
    CloseHandle(h);
    return 0;
}
