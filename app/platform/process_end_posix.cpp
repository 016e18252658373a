/*
 * Ends through _Exit, which need not flush open streams, so fflush goes first.
 */
#include "platform/process_end.h"

#include <cstdio>
#include <cstdlib>

namespace lumotra {

void end_process_now(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace lumotra
