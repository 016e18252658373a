#pragma once

#include <cstddef>

namespace lumotra {

// The picture worker's ends of its pipe to the program: its standard input and output, read
// and written as bytes.

// Reads what has arrived, waiting for at least one byte. 0 when the program closed its end.
std::size_t read_from_program(char* buffer, std::size_t size);
// False when the program is gone.
bool write_to_program(const char* data, std::size_t size);

} // namespace lumotra
