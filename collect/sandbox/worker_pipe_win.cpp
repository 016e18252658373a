#include "sandbox/worker_pipe.h"
#include "sandbox/worker_section_win.h"

#include <algorithm>
#include <cstring>
#include <windows.h>

namespace lumotra {

// The program gives the worker one end of a pipe as both its standard input and output, opened
// for synchronous use: one read or write at a time, as the worker goes. What the program
// sends comes in pieces, each after a frame that says where its bytes are: in the section the
// worker inherited (worker_section_win.h), or after the frame on the pipe.

namespace {

// Reads exactly `size` bytes; false when the program closed its end first.
bool read_exactly(HANDLE pipe, char* buffer, std::size_t size) {
    while (size > 0) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!ReadFile(pipe, buffer, want, &got, nullptr))
            return false; // ERROR_BROKEN_PIPE: the program closed its end, or is gone
        buffer += got;
        size -= got;
    }
    return true;
}

// The program's section, mapped for reading once its first frame names it; always the same.
struct Mapped_section {
    std::uint64_t handle = 0;
    const char* view = nullptr;
    std::size_t size = 0;
};

bool map_section(Mapped_section& mapped, std::uint64_t handle) {
    if (mapped.view)
        return handle == mapped.handle;
    const auto section = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle));
    const void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0);
    MEMORY_BASIC_INFORMATION region{};
    if (!view || VirtualQuery(view, &region, sizeof region) != sizeof region)
        return false;
    mapped = {handle, static_cast<const char*>(view), region.RegionSize};
    return true;
}

// Where the rest of the current piece is.
struct Piece {
    std::uint32_t kind = 0;
    std::size_t left = 0;
    std::size_t at = 0; // in the section
};

} // namespace

std::size_t read_from_program(char* buffer, std::size_t size) {
    const HANDLE pipe = GetStdHandle(STD_INPUT_HANDLE);
    static Mapped_section section;
    static Piece piece;
    // A piece of nothing is no end: the next frame follows.
    while (piece.left == 0) {
        Section_frame frame;
        if (!read_exactly(pipe, reinterpret_cast<char*>(&frame), sizeof frame))
            return 0;
        if (frame.kind == frame_in_section) {
            // A frame this worker cannot follow ends it, as any malformed message does.
            if (!map_section(section, frame.section) || frame.length > section.size)
                return 0;
        } else if (frame.kind != frame_on_pipe) {
            return 0;
        }
        piece = {frame.kind, frame.length, 0};
    }
    const std::size_t want = std::min(size, piece.left);
    if (piece.kind == frame_in_section) {
        std::memcpy(buffer, section.view + piece.at, want);
        piece.at += want;
        piece.left -= want;
        return want;
    }
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, static_cast<DWORD>(std::min<std::size_t>(want, 1u << 30)), &got,
                  nullptr) ||
        got == 0)
        return 0;
    piece.left -= got;
    return got;
}

bool write_to_program(const char* data, std::size_t size) {
    const HANDLE pipe = GetStdHandle(STD_OUTPUT_HANDLE);
    while (size > 0) {
        DWORD put = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!WriteFile(pipe, data, piece, &put, nullptr) || put == 0)
            return false;
        data += put;
        size -= put;
    }
    return true;
}

} // namespace lumotra
