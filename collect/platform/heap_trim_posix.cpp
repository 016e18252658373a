#include "platform/heap_trim.h"

#include <cstdlib> // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lumotra {

void trim_heap() {
#if defined(__GLIBC__)
    // glibc keeps what threads free in its arenas, also in the middle of them, until told.
    malloc_trim(0);
#endif
}

} // namespace lumotra
