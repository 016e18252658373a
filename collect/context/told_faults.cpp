#include "told_faults.h"

namespace lumotra {

namespace {

int told_index(Write_fault fault) {
    switch (fault) {
    case Write_fault::disk_full:
        return 0;
    case Write_fault::refused:
        return 1;
    case Write_fault::in_the_way:
        return 2;
    case Write_fault::none:
    case Write_fault::held_open:
        break;
    }
    return -1;
}

} // namespace

bool Told_faults::claim_telling(Write_fault fault) {
    const int index = told_index(fault);
    return index >= 0 && !told_[index].exchange(true);
}

void Told_faults::picture_saved() {
    // Read first: every saved picture passes here, and most find nothing to clear.
    for (std::atomic<bool>& told : told_)
        if (told.load(std::memory_order_relaxed))
            told.store(false);
}

} // namespace lumotra
