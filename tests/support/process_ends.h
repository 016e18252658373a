#pragma once

#include <chrono>

namespace lumotra::test {

// Whether the process `id` has ended: gone, or a zombie that nobody but its new parent can reap.
bool process_gone(long long id);
// Waits up to `limit` for that; false when it still runs.
bool wait_gone(long long id, std::chrono::seconds limit);

} // namespace lumotra::test
