#pragma once

#include "collect_context.h"

#include <functional>

namespace lumotra {

// Starts `job` on a detached thread. False when the system refuses another thread.
bool start_detached_worker(const Context& ctx, std::function<void()> job);

} // namespace lumotra
