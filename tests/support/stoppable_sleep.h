#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace lumotra::test {

// Sleeps `total` in short steps, ending early (false) once `stopping` is set: a loopback
// server's pauses must not hold up its shutdown.
inline bool stoppable_sleep(const std::atomic<bool>& stopping, std::chrono::milliseconds total,
                            std::chrono::milliseconds step) {
    const auto end = std::chrono::steady_clock::now() + total;
    while (std::chrono::steady_clock::now() < end) {
        if (stopping)
            return false;
        std::this_thread::sleep_for(step);
    }
    return !stopping;
}

} // namespace lumotra::test
