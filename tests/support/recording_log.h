/*
 * Collects log lines and notices in memory for a test to check afterwards. One mutex guards both
 * lists, so worker threads may report while the test reads, and readers get copies that later
 * reports do not change.
 */
#pragma once

#include "log_pane.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <mutex>

namespace lumotra::test {

struct Recorded_notice {
    QString title;
    QString message;
};

// A log pane that keeps every line and dismisses every notice at once.
class Recording_log final : public Log_pane {
public:
    void log(const QString& line) override {
        std::lock_guard lock(mutex_);
        lines_.append(line);
    }
    void notice(const QString& title, const QString& message) override {
        std::lock_guard lock(mutex_);
        notices_.append({title, message});
    }
    QStringList lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    QList<Recorded_notice> notices() const {
        std::lock_guard lock(mutex_);
        return notices_;
    }
    // Counts entries equal to the whole line, case included; part of a line does not match.
    int count(const QString& line) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(lines_.count(line));
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    QStringList lines_;
    QList<Recorded_notice> notices_;
};

} // namespace lumotra::test
