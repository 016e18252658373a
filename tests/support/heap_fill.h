#pragma once

#include <array>

namespace lumotra::test {

// Makes every block the heap hands out from now on hold bytes made from `fill`, so that a
// decoder that hands on memory it never wrote gives a different picture under each fill.
// glibc's heap only (mallopt's M_PERTURB), with its mmap threshold at its highest (32 MB), so
// that picture-sized blocks come from the heap too and not as fresh pages, always zero. False
// where no fill can be set: another C library, or a sanitizer's heap.
bool set_heap_fill(int fill);
void end_heap_fill();

// Three fills, since on white a fill and its complement can grey alike.
inline constexpr std::array<int, 3> heap_fills = {0x21, 0x6E, 0xC9};

} // namespace lumotra::test
