/*
 * Limits how many holders work at once: constructing a Turn blocks until a slot is free, and
 * destroying it returns the slot and wakes one waiter.
 */
#include "page_turns.h"

#include <algorithm>
#include <thread>

namespace lumotra {

Page_turns::Page_turns(int at_once) : at_once_(std::max(1, at_once)) {}

Page_turns::Turn::Turn(Page_turns& turns) : turns_(turns) {
    std::unique_lock lock(turns_.mutex_);
    turns_.freed_.wait(lock, [this] { return turns_.taken_ < turns_.at_once_; });
    ++turns_.taken_;
}

Page_turns::Turn::~Turn() {
    {
        std::lock_guard lock(turns_.mutex_);
        --turns_.taken_;
    }
    turns_.freed_.notify_one();
}

int default_page_turns() {
    // May be 0 when the count is unknown; the clamp then gives 2 turns, 8 cores give 16, and 64 is
    // the ceiling.
    const unsigned cores = std::thread::hardware_concurrency();
    return 2 * static_cast<int>(std::clamp(cores, 1u, 32u));
}

} // namespace lumotra
