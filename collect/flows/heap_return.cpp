#include "heap_return.h"

#include "platform/heap_trim.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace lumotra {

namespace {

struct Keeper {
    std::mutex mutex;
    std::condition_variable watched;
    int watches = 0;
    bool running = false;
};

// Never destroyed: the detached keeper may still wait on it while the program exits.
Keeper& keeper() {
    static Keeper* k = new Keeper;
    return *k;
}

void keep(Keeper& k) {
    std::unique_lock lock(k.mutex);
    for (;;) {
        k.watched.wait(lock, [&k] { return k.watches > 0; });
        // The last round comes after the last watch went, for what it left behind.
        while (k.watches > 0) {
            k.watched.wait_for(lock, std::chrono::seconds(1));
            lock.unlock();
            trim_heap();
            lock.lock();
        }
    }
}

} // namespace

Heap_return_watch::Heap_return_watch() {
    Keeper& k = keeper();
    std::lock_guard lock(k.mutex);
    if (++k.watches == 1)
        k.watched.notify_one();
    if (!k.running) {
        try {
            std::thread([&k] { keep(k); }).detach();
            k.running = true;
        } catch (const std::system_error&) {
            // No keeper this time: memory then goes back as the C library sees fit.
        }
    }
}

Heap_return_watch::~Heap_return_watch() {
    Keeper& k = keeper();
    std::lock_guard lock(k.mutex);
    --k.watches;
}

} // namespace lumotra
