// The clock the page benchmark times batches by.
#pragma once

#ifdef _WIN32
#include <chrono>
#else
#include <ctime>
#endif

namespace lumotra::bench {

// On Linux, the calling thread's CPU time: a moment in which another process has the core is
// not counted (Python's side counts time.thread_time the same way). Windows counts thread
// time in scheduler ticks (15.6 ms; Wine, 10 ms), too coarse for a batch of a few
// milliseconds, so there the batch is timed by the wall clock, and the best of the
// interleaved batches stands for an undisturbed one.
inline double thread_cpu_ms() {
#ifdef _WIN32
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
#else
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
#endif
}

} // namespace lumotra::bench
