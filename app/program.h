#pragma once

#include "collect_context.h"

#include <functional>

namespace lumotra {

class gui_Window;

// The whole program: makes the window, runs it, and ends the process when it closes,
// without waiting for runs, workers or checks still at work. `on_shown` lets a test driver
// act on the window once it is up.
[[noreturn]] void run_program(int argc, char** argv, Context ctx,
                              std::function<void(gui_Window&)> on_shown = {});

} // namespace lumotra
