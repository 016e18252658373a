#pragma once

#include "page_patterns.h"
#include "page_turns.h"
#include "settings.h"
#include "told_faults.h"

#include <QDate>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace lumotra {

// The calendar and the pacing sleeps, the one thing tests replace.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDate today() const = 0;
    virtual void sleep_seconds(int seconds) const = 0;
};

class System_clock final : public Clock {
public:
    QDate today() const override;
    void sleep_seconds(int seconds) const override;
};

// Counts the detached workers, so that a caller that wants to (a test, a benchmark) can
// wait for them. Nothing in the program itself waits.
class Worker_tracker {
public:
    void on_start();
    void on_finish();
    long started() const;
    long running() const;
    // True once no worker runs; false when `limit` passed first.
    bool wait_idle(std::chrono::milliseconds limit) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable idle_;
    long started_ = 0;
    long running_ = 0;
};

struct Collect_context {
    Settings settings;
    std::shared_ptr<const Clock> clock;
    std::shared_ptr<Worker_tracker> workers;
    // Built once from settings.picture_base; every picture pass uses it.
    std::shared_ptr<const Picture_pattern> picture_pattern;
    // Shared by every worker of the program: how many pages are decoded and read at once.
    std::shared_ptr<Page_turns> page_turns;
    // The same for decoding and scanning pictures.
    std::shared_ptr<Page_turns> picture_turns;
    // Which faults of saving pictures the user has been told of.
    std::shared_ptr<Told_faults> told_faults;
};
using Context = std::shared_ptr<const Collect_context>;

Context make_context(Settings settings, std::shared_ptr<const Clock> clock);

} // namespace lumotra
