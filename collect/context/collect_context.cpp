/*
 * Supplies the real clock, the count of running workers and the builder of the context that the
 * flows share. make_context hands the context out as a pointer to const, so its members stay fixed
 * while the tracker and turns behind them still change. Worker_tracker keeps both counts under one
 * mutex, and each on_start needs its on_finish before wait_idle can see zero.
 */
#include "collect_context.h"

#include "page_patterns.h"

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
    // Reads the base through ctx, since the settings parameter has already been moved from.
    ctx->picture_pattern = std::make_shared<const Picture_pattern>(ctx->settings.picture_base);
    ctx->page_turns = std::make_shared<Page_turns>(default_page_turns());
    ctx->picture_turns = std::make_shared<Page_turns>(default_page_turns());
    ctx->told_faults = std::make_shared<Told_faults>();
    return ctx;
}

} // namespace lumotra
