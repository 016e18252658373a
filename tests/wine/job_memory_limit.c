// Minimal reproduction: Wine 8.0 accepts a job object's process memory limit and does not
// enforce it: a 64 MB commit and thousands of threads succeed 4 MB past the limit. On Windows
// the limit makes VirtualAlloc and CreateThread fail. This is why the refused-thread test can
// be staged only on Linux (an address-space limit). Build: x86_64-w64-mingw32-gcc job_memory_limit.c -lpsapi
#include <windows.h>
#include <psapi.h>
#include <stdio.h>
static DWORD WINAPI idle(LPVOID p) { (void)p; Sleep(INFINITE); return 0; }
int main(void) {
    PROCESS_MEMORY_COUNTERS c; GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c);
    HANDLE job = CreateJobObjectW(NULL, NULL);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {0};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    info.ProcessMemoryLimit = c.PagefileUsage + (4 << 20);
    BOOL set = SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);
    BOOL assigned = AssignProcessToJobObject(job, GetCurrentProcess());
    void* big = VirtualAlloc(NULL, 64 << 20, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    int threads = 0;
    for (; threads < 2000; ++threads) { HANDLE t = CreateThread(NULL, 1 << 20, idle, NULL, 0, NULL); if (!t) break; CloseHandle(t); }
    printf("limit set %d, assigned %d; 64 MB commit %s; %d threads started\n", set, assigned, big ? "succeeded" : "refused", threads);
    return big ? 1 : 0;
}
