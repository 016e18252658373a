#include "platform/heap_trim.h"

#include <malloc.h>

namespace lumotra {

void trim_heap() {
    // The C runtime's heap sits on a Windows heap; this decommits its free blocks.
    _heapmin();
}

} // namespace lumotra
