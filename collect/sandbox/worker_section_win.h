#pragma once

#include "sandbox/owned_handle_win.h"

#include <cstddef>
#include <cstdint>
#include <windows.h>

namespace lumotra {

// On Windows a request's bytes go to the worker in a section the program shares with it, not
// through the pipe, whose every byte Wine's server carries (3.3 ms a MB there): the program
// writes the bytes into its view, and the pipe carries a frame that says how many there are.
// The worker maps the section read-only. Bytes that do not fit go on the pipe after a frame
// that says so.

// What the pipe carries ahead of each piece of the program's bytes.
struct Section_frame {
    std::uint32_t kind = 0;
    std::uint32_t length = 0;  // bytes of this piece
    std::uint64_t section = 0; // the worker's handle of the section, for frame_in_section
};
inline constexpr std::uint32_t frame_in_section = 1; // the bytes are at the section's start
inline constexpr std::uint32_t frame_on_pipe = 2;    // the bytes follow on the pipe

// A forum picture fits, and a page of memory a worker is charged for is shared, not private.
inline constexpr std::size_t picture_section_bytes = std::size_t{4} << 20;

// The program's side: the section, its view (read and written by the program alone) and a
// handle for the worker to inherit that may map it for reading and nothing else.
class Picture_section {
public:
    Picture_section() = default;
    ~Picture_section();
    Picture_section(const Picture_section&) = delete;
    Picture_section& operator=(const Picture_section&) = delete;
    // False when the system refused the section, its view or the worker's handle.
    bool make();
    char* view() const { return view_; }
    // Inheritable; its value is the worker's too, and the frames name it.
    HANDLE for_worker() const { return for_worker_.get(); }
    std::uint64_t worker_handle() const { return worker_handle_; }
    // Once the worker inherited its handle: the program's copy of it goes.
    void worker_started();

private:
    Owned_handle section_;
    Owned_handle for_worker_;
    std::uint64_t worker_handle_ = 0;
    char* view_ = nullptr;
};

} // namespace lumotra
