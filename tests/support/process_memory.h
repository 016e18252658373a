#pragma once

#include <cstddef>

namespace lumotra::test {

// This process's memory in RAM now: resident set on Linux, working set on Windows.
std::size_t resident_bytes();

} // namespace lumotra::test
