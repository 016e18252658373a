#pragma once

#include <string>

namespace lumotra {

// One line for the program's developers, never for its users: on standard error on Linux, in
// the debugger output on Windows (the program has no console there). A picture lost to a
// worker that died is explained here afterwards, while the log pane stays as it is.
void note_for_developers(const std::string& line);

} // namespace lumotra
