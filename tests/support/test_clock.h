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
    // Workers started between sleeps: {1, 10, ...}; the last item counts those after the
    // last sleep.
    QList<long> bursts() const {
        std::lock_guard lock(mutex_);
        QList<long> out;
        long before = 0;
        for (const Sleep& s : sleeps_) {
            out.append(s.workers_started - before);
            before = s.workers_started;
        }
        const long total = tracker_ ? tracker_->started() : 0;
        if (total > before)
            out.append(total - before);
        return out;
    }

private:
    mutable std::mutex mutex_;
    QDate today_;
    std::shared_ptr<Worker_tracker> tracker_;
    mutable QList<Sleep> sleeps_;
};

} // namespace lumotra::test
