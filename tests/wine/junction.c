// Minimal reproduction: Wine 8.0 cannot make a directory junction: neither cmd's mklink /J nor
// FSCTL_SET_REPARSE_POINT with a mount point leaves one (the folder stays a plain folder).
// Real Windows makes it without administrator rights. Build: x86_64-w64-mingw32-gcc junction.c
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <winioctl.h>
typedef struct {
    DWORD tag;
    WORD length, reserved, substitute_offset, substitute_length, print_offset, print_length;
    WCHAR paths[1];
} Mount_point;
int main(void) {
    wchar_t target[MAX_PATH], nt_target[MAX_PATH + 8];
    CreateDirectoryW(L"outside", NULL);
    GetFullPathNameW(L"outside", MAX_PATH, target, NULL);
    swprintf(nt_target, MAX_PATH + 8, L"\\??\\%ls", target);
    CreateDirectoryW(L"link", NULL);
    HANDLE h = CreateFileW(L"link", GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    const size_t sub = wcslen(nt_target) * 2, print = wcslen(target) * 2;
    const size_t size = offsetof(Mount_point, paths) + sub + 2 + print + 2;
    Mount_point* m = calloc(1, size);
    m->tag = IO_REPARSE_TAG_MOUNT_POINT;
    m->length = (WORD)(size - 8);
    m->substitute_offset = 0; m->substitute_length = (WORD)sub;
    m->print_offset = (WORD)(sub + 2); m->print_length = (WORD)print;
    memcpy(m->paths, nt_target, sub); memcpy((char*)m->paths + sub + 2, target, print);
    DWORD n = 0;
    BOOL ok = h != INVALID_HANDLE_VALUE && DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, m, (DWORD)size, NULL, 0, &n, NULL);
    printf("open: %s, FSCTL_SET_REPARSE_POINT: %s (error %lu)\n", h != INVALID_HANDLE_VALUE ? "ok" : "failed", ok ? "ok" : "failed", ok ? 0 : GetLastError());
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    DWORD a = GetFileAttributesW(L"link");
    printf("link is a reparse point: %s\n", (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) ? "yes" : "no");
    return (a & FILE_ATTRIBUTE_REPARSE_POINT) ? 0 : 1;
}
