#include "sandbox/worker_heap.h"

namespace lumotra {

void keep_heap_for_pictures(std::size_t, std::size_t) {
    // The process heap's decommit thresholds come from the executable's header, not from a
    // call: nothing to set here.
}

} // namespace lumotra
