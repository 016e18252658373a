#pragma once

#include "collect_context.h"

#include <QDate>
#include <QList>
#include <mutex>

namespace lumotra::test {

// A clock whose date the test sets and whose sleeps return at once. Each sleep records how
// many workers had been started by then, so a test reads the bursts exactly.
class Test_clock final : public Clock {
public:
    explicit Test_clock(QDate today) : today_(today) {}

    QDate today() const override {
        std::lock_guard lock(mutex_);
        return today_;
    }
    void sleep_seconds(int seconds) const override {
        std::lock_guard lock(mutex_);
        sleeps_.append({seconds, tracker_ ? tracker_->started() : -1});
    }
    void set_today(QDate day) {
        std::lock_guard lock(mutex_);
        today_ = day;
    }
    void watch(std::shared_ptr<Worker_tracker> tracker) {
        std::lock_guard lock(mutex_);
        tracker_ = std::move(tracker);
    }

    struct Sleep {
        int seconds;
        long workers_started;
    };
    QList<Sleep> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    mutable std::mutex mutex_;
    QDate today_;
    std::shared_ptr<Worker_tracker> tracker_;
    mutable QList<Sleep> sleeps_;
};

} // namespace lumotra::test
