/*
 * Draws decimal digits from one generator that is seeded at the first call and then serves the
 * whole program under a mutex.
 */
#include "random_digits.h"

#include <chrono>
#include <mutex>
#include <random>

namespace lumotra {

namespace {

std::mt19937_64 seeded_generator() {
    std::random_device device;
    // Mixed with the clock, in case the platform's random_device is deterministic.
    const auto now = static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
    // The 64-bit clock count goes in as two halves, as seed_seq keeps only 32 bits of each value.
    std::seed_seq seed{device(),
                       device(),
                       device(),
                       device(),
                       static_cast<unsigned>(now),
                       static_cast<unsigned>(now >> 32)};
    return std::mt19937_64(seed);
}

} // namespace

QString random_digits(int count) {
    static std::mutex guard;
    static std::mt19937_64 generator = seeded_generator();
    std::uniform_int_distribution<int> digit(0, 9);
    QString out;
    out.reserve(count);
    // Held for the whole loop: each draw changes the generator's state, and two threads drawing at
    // once would be a data race.
    std::lock_guard lock(guard);
    for (int i = 0; i < count; ++i)
        out.append(QLatin1Char(static_cast<char>('0' + digit(generator))));
    return out;
}

} // namespace lumotra
