#pragma once

#include "platform/write_fault.h"

#include <array>
#include <atomic>

namespace lumotra {

// What the user has been told of the faults that keep pictures from being saved. Each kind is
// told by the first worker that meets it, and told again only once a picture has been saved
// since: a disk that fills, frees and fills again is told twice, not once per picture.
class Told_faults {
public:
    // True for the one caller that is to tell `fault` now; false for a fault told already and
    // for one that is never told (none, held_open).
    bool claim_telling(Write_fault fault);
    // A picture has been saved: every kind is worth telling again when it comes back.
    void picture_saved();

private:
    std::array<std::atomic<bool>, 3> told_{}; // disk_full, refused, in_the_way
};

} // namespace lumotra
