#pragma once

#include <cstddef>

namespace lumotra {

// Once the worker is loaded: its heap keeps the memory one picture's decode and scan freed for
// the next one, rather than hand it back to the system and take it anew, each page then
// faulted in and zeroed again. Blocks up to `kept_block` bytes come from the heap, and up to
// twice that stays free in it between pictures; larger blocks still come from the system and
// go back to it. `ready` bytes are taken and touched now, so that the first picture finds them.
// Where the C library's heap takes no such setting (Windows), nothing changes.
void keep_heap_for_pictures(std::size_t kept_block, std::size_t ready);

} // namespace lumotra
