#include "detached_worker.h"

#include "heap_return.h"

#include <system_error>
#include <thread>

namespace lumotra {

bool start_detached_worker(const Context& ctx, std::function<void()> job) {
    ctx->workers->on_start();
    try {
        // The thread holds its own reference to the context, so it may outlive the caller.
        std::thread([ctx, job = std::move(job)] {
            {
                const Heap_return_watch watch;
                try {
                    job();
                } catch (...) {
                    // A worker that fails in any way just ends; the others go on.
                }
            }
            ctx->workers->on_finish();
        }).detach();
    } catch (const std::system_error&) {
        ctx->workers->on_finish();
        return false;
    }
    return true;
}

} // namespace lumotra
