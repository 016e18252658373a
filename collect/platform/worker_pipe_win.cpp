#include "platform/worker_pipe.h"

#include <algorithm>
#include <windows.h>

namespace lumotra {

// The program gives the worker one end of a pipe as both its standard input and output, opened
// for synchronous use: one read or write at a time, as the worker goes.

std::size_t read_from_program(char* buffer, std::size_t size) {
    const HANDLE pipe = GetStdHandle(STD_INPUT_HANDLE);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, want, &got, nullptr))
            return 0; // ERROR_BROKEN_PIPE: the program closed its end, or is gone
        if (got > 0)
            return got;
        // A write of nothing from the program reads as nothing; it is no end.
    }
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
