#include "heap_fill.h"

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <malloc.h>
#define LUMOTRA_GLIBC_HEAP 1
#endif

namespace lumotra::test {

namespace {

// Whether a new block of `size` bytes really holds the fill, start and end: glibc fills a
// new block with the complement of the byte it is given.
bool new_blocks_hold(int fill, std::size_t size) {
    auto* block = static_cast<volatile unsigned char*>(std::malloc(size));
    if (!block)
        return false;
    const auto want = static_cast<unsigned char>(~fill);
    const bool held = block[0] == want && block[size - 1] == want;
    std::free(const_cast<unsigned char*>(block));
    return held;
}

} // namespace

bool set_heap_fill(int fill) {
#ifdef LUMOTRA_GLIBC_HEAP
    if (mallopt(M_MMAP_THRESHOLD, 32 << 20) != 1 || mallopt(M_PERTURB, fill) != 1)
        return false;
    // Once is enough to know the heap is glibc's: touching a picture-sized block every time
    // would cost more than the reads it serves.
    static const bool large_blocks_hold = new_blocks_hold(fill, std::size_t{24} << 20);
    return large_blocks_hold && new_blocks_hold(fill, 4096);
#else
    (void)fill;
    (void)new_blocks_hold;
    return false;
#endif
}

void end_heap_fill() {
#ifdef LUMOTRA_GLIBC_HEAP
    mallopt(M_PERTURB, 0);
#endif
}

} // namespace lumotra::test
