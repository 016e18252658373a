#pragma once

namespace lumotra {

// Thousands of workers free their pages, pictures and TLS state at different moments, and
// glibc keeps such memory in its arenas until told. While at least one of these lives, a
// keeper thread hands the heap's free pages back to the system once a second (and once more
// after the last goes), so peak memory follows what the workers hold, not what they held.
class Heap_return_watch {
public:
    Heap_return_watch();
    ~Heap_return_watch();
    Heap_return_watch(const Heap_return_watch&) = delete;
    Heap_return_watch& operator=(const Heap_return_watch&) = delete;
};

} // namespace lumotra
