// Minimal reproduction: Wine 8.0 has no FileRenameInfoEx (SetFileInformationByHandle, class 22),
// so a file that another program holds open with FILE_SHARE_DELETE cannot be replaced there.
// Real Windows 10 (1607 and later) does it. Build: x86_64-w64-mingw32-gcc posix_rename.c
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
int main(void) {
    HANDLE a = CreateFileW(L"a.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL); DWORD n; WriteFile(a, "new", 3, &n, NULL); CloseHandle(a);
    HANDLE b = CreateFileW(L"b.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL); WriteFile(b, "old", 3, &n, NULL); CloseHandle(b);
    HANDLE viewer = CreateFileW(L"b.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, OPEN_EXISTING, 0, NULL);
    HANDLE src = CreateFileW(L"a.txt", DELETE | SYNCHRONIZE, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    const wchar_t* target = L"b.txt"; size_t bytes = wcslen(target) * 2;
    char* buf = calloc(1, sizeof(FILE_RENAME_INFO) + bytes); FILE_RENAME_INFO* info = (FILE_RENAME_INFO*)buf;
    DWORD flags = 3; memcpy(info, &flags, 4); info->FileNameLength = (DWORD)bytes; memcpy(info->FileName, target, bytes);
    BOOL ok = SetFileInformationByHandle(src, (FILE_INFO_BY_HANDLE_CLASS)22, info, (DWORD)(sizeof(FILE_RENAME_INFO) + bytes));
    printf("FileRenameInfoEx POSIX replace with the target open (share delete): %s (error %lu)\n", ok ? "ok" : "failed", ok ? 0 : GetLastError());
    CloseHandle(src);
    BOOL moved = MoveFileExW(L"a.txt", L"b.txt", MOVEFILE_REPLACE_EXISTING);
    printf("MoveFileExW replace with the target open (share delete): %s (error %lu)\n", moved ? "ok" : "failed", moved ? 0 : GetLastError());
    CloseHandle(viewer); return ok ? 0 : 1;
}
