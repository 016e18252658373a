#include "process_memory.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it needs
#include <algorithm>
#include <psapi.h>
#include <vector>
#else
#include <fstream>
#include <initializer_list>
#include <malloc.h>
#include <string>
#include <unistd.h>
#endif

namespace lumotra::test {

std::size_t resident_bytes() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return counters.WorkingSetSize;
#else
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    // The second field counts resident pages, hence the page size below: 2560 pages of 4096 bytes
    // are 10 MiB.
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

#ifndef _WIN32
namespace {

// The "<name>: <n> kB" lines of a /proc file, summed over `names`, in bytes.
std::size_t kb_fields(const std::string& path, std::initializer_list<const char*> names) {
    std::ifstream in(path);
    std::size_t total = 0;
    // A name must start the line. For "Rss: 1024 kB", the number parser skips the blanks, stops at
    // the unit and adds 1,048,576 bytes.
    for (std::string line; std::getline(in, line);)
        for (const char* name : names)
            if (line.rfind(name, 0) == 0)
                total += std::stoull(line.substr(std::char_traits<char>::length(name))) * 1024;
    return total;
}

} // namespace
#endif

Process_memory memory_of_process(long long id) {
    Process_memory memory;
#ifdef _WIN32
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(id));
    if (!process)
        return memory;
    PROCESS_MEMORY_COUNTERS_EX counters{};
    // The call takes the shorter structure; the size passed tells it that the longer one is behind
    // the pointer.
    if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters)) {
        memory.resident_bytes = counters.WorkingSetSize;
        memory.peak_resident_bytes = counters.PeakWorkingSetSize;
    }
    // Its committed private regions: Wine leaves PrivateUsage at 0.
    MEMORY_BASIC_INFORMATION region{};
    // Each step jumps to the end of the region just read, and the query fails past the last one,
    // which ends the walk.
    for (const char* at = nullptr;
         VirtualQueryEx(process, at, &region, sizeof region) == sizeof region;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            memory.private_bytes += region.RegionSize;
    }
    // The handle is ours to close; the early return above has none.
    CloseHandle(process);
#else
    const std::string proc = "/proc/" + std::to_string(id);
    // The file is read anew for the resident figure, so the two may differ by what changed in
    // between.
    memory.private_bytes = kb_fields(proc + "/smaps_rollup", {"Private_Clean:", "Private_Dirty:"});
    memory.resident_bytes = kb_fields(proc + "/smaps_rollup", {"Rss:"});
    memory.peak_resident_bytes = kb_fields(proc + "/status", {"VmHWM:"});
#endif
    return memory;
}

std::size_t heap_in_use() {
#ifdef _WIN32
    // What the process's heaps hand out now: the busy blocks of every heap, walked under its lock.
    std::vector<HANDLE> heaps(64);
    DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    if (count > heaps.size()) {
        heaps.resize(count);
        count = GetProcessHeaps(count, heaps.data());
    }
    std::size_t busy = 0;
    for (DWORD i = 0; i < std::min<DWORD>(count, static_cast<DWORD>(heaps.size())); ++i) {
        if (!HeapLock(heaps[i]))
            continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                busy += entry.cbData;
        }
        HeapUnlock(heaps[i]);
    }
    return busy;
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

} // namespace lumotra::test
