/*
 * Builds the shared context and runs jobs on detached threads that are counted from before they
 * start until their job has ended. start_detached_worker raises the count, the new thread lowers
 * it, and wait_idle sleeps until it reaches zero. Holders see the context as const, yet the
 * tracker, turns and flag it points to stay changeable and common to them.
 */
#include "collect_context.h"

#include "heap_return.h"
#include "page_patterns.h"

#include <system_error>
#include <thread>

namespace lumotra {

QDate System_clock::today() const {
    return QDate::currentDate();
}

void System_clock::sleep_seconds(int seconds) const {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

void Worker_tracker::on_start() {
    std::lock_guard lock(mutex_);
    ++started_;
    ++running_;
}

void Worker_tracker::on_finish() {
    std::lock_guard lock(mutex_);
    if (--running_ == 0)
        idle_.notify_all();
}

long Worker_tracker::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

long Worker_tracker::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

bool Worker_tracker::wait_idle(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
}

Context make_context(Settings settings, std::shared_ptr<const Clock> clock) {
    auto ctx = std::make_shared<Collect_context>();
    ctx->settings = std::move(settings);
    ctx->clock = std::move(clock);
    ctx->workers = std::make_shared<Worker_tracker>();
    ctx->picture_pattern = std::make_shared<const Picture_pattern>(ctx->settings.picture_base);
    ctx->page_turns = std::make_shared<Page_turns>(default_page_turns());
    ctx->picture_turns = std::make_shared<Page_turns>(default_page_turns());
    ctx->told_unwritable_folder = std::make_shared<std::atomic<bool>>(false);
    return ctx;
}

bool start_detached_worker(const Context& ctx, std::function<void()> job) {
    // Counted before the thread exists; counting inside it would let wait_idle see zero between
    // the launch and the job's first step.
    ctx->workers->on_start();
    try {
        // The thread holds its own reference to the context, so it may outlive the caller.
        std::thread([ctx, job = std::move(job)] {
            {
                // Ends with the inner block, before on_finish, so a caller woken by wait_idle
                // finds this watch already gone.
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
        // No thread took over the count, so it is taken back here; otherwise running_ would never
        // return to zero.
        ctx->workers->on_finish();
        return false;
    }
    return true;
}

} // namespace lumotra
