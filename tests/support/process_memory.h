#pragma once

#include <cstddef>

namespace lumotra::test {

// This process's memory in RAM now: resident set on Linux, working set on Windows.
std::size_t resident_bytes();

// Another process's memory, by its id; all zero when it cannot be read.
struct Process_memory {
    std::size_t private_bytes = 0;       // its own pages: private clean + dirty on Linux, the
                                         // commit charge (private bytes) on Windows
    std::size_t resident_bytes = 0;      // resident set on Linux, working set on Windows
    std::size_t peak_resident_bytes = 0; // the most resident since it started
};
Process_memory memory_of_process(long long id);

// What this process's C heap holds in use: glibc's count on Linux, the busy blocks of every
// process heap on Windows.
std::size_t heap_in_use();

} // namespace lumotra::test
