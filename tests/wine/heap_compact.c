// Minimal reproduction: under Wine 8.0, memory freed between blocks still in use stays in the
// working set, also after _heapmin and HeapCompact, which do nothing there. Windows' heap
// decommits such free blocks. Build: x86_64-w64-mingw32-gcc heap_compact.c -lpsapi
#include <windows.h>
#include <psapi.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
static size_t working_set(void) {
    PROCESS_MEMORY_COUNTERS c; GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c); return c.WorkingSetSize >> 20;
}
int main(void) {
    enum { blocks = 32000, block = 4000 };
    static void* all[blocks];
    for (int i = 0; i < blocks; ++i) { all[i] = malloc(block); memset(all[i], 1, block); }
    for (int i = 0; i < blocks; ++i) if (i % 16) free(all[i]);
    size_t before = working_set();
    _heapmin();
    HeapCompact(GetProcessHeap(), 0);
    size_t after = working_set();
    printf("working set with 128 MB freed: %zu MB; after _heapmin and HeapCompact: %zu MB\n", before, after);
    return after + 64 <= before ? 0 : 1;
}
