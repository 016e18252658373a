#include "sandbox/worker_heap.h"

#include <climits>
#include <cstdlib> // defines __GLIBC__ where the C library is glibc
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lumotra {

void keep_heap_for_pictures(std::size_t kept_block, std::size_t ready) {
#if defined(__GLIBC__)
    // Set, glibc's thresholds no longer move with what was last freed: without this a fresh
    // worker maps, faults and unmaps every block above 128 KiB until one of them has been
    // freed, and trims the top of its heap as soon as 128 KiB of it lie free.
    const auto clamp = [](std::size_t bytes) {
        return static_cast<int>(bytes < INT_MAX ? bytes : INT_MAX);
    };
    mallopt(M_MMAP_THRESHOLD, clamp(kept_block));
    mallopt(M_TRIM_THRESHOLD, clamp(kept_block * 2));
    if (ready == 0 || ready >= kept_block)
        return;
    auto* block = static_cast<volatile char*>(std::malloc(ready));
    if (!block)
        return;
    const long page_size = sysconf(_SC_PAGESIZE);
    const std::size_t page = page_size > 0 ? static_cast<std::size_t>(page_size) : 4096;
    for (std::size_t at = 0; at < ready; at += page)
        block[at] = 0;
    std::free(const_cast<char*>(block)); // back to the top of the heap, which now stays
#else
    (void)kept_block;
    (void)ready;
#endif
}

} // namespace lumotra
