#pragma once

#include "check_messages.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace lumotra {

class Worker_process;

// The worker processes that check pictures for the program. A check borrows an idle worker,
// or starts one, and gives it back: no more workers exist than checks have run at the same
// moment, and each stays for the next picture, so a picture costs an exchange of bytes rather
// than a process start.
class Check_workers {
public:
    // `program`: the worker's executable; `time_limit`: how long one picture may take.
    Check_workers(QString program, std::chrono::milliseconds time_limit);
    ~Check_workers();
    Check_workers(const Check_workers&) = delete;
    Check_workers& operator=(const Check_workers&) = delete;

    enum class Outcome {
        read,      // the reply holds what the picture's codes say
        failed,    // the worker crashed, hung past the limit or answered out of form: it is gone
        no_worker, // no worker could be started
    };
    struct Result {
        Outcome outcome = Outcome::failed;
        Check_reply reply;
    };
    Result check(const QByteArray& picture);

    // True for the first check that found no worker since one last started: that one tells
    // the user.
    bool claim_telling_no_worker();

    // For tests and benchmarks: the process ids of the idle workers.
    std::vector<long long> idle_ids() const;

private:
    std::unique_ptr<Worker_process> borrow();
    std::unique_ptr<Worker_process> start();
    void give_back(std::unique_ptr<Worker_process> worker);

    const QString program_;
    const std::chrono::milliseconds time_limit_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Worker_process>> idle_;
    std::atomic<bool> told_no_worker_{false};
};

// The worker's executable: beside the program (the Windows folder, the build), else where the
// Linux package puts it.
QString default_picture_worker();

// The workers of the process for this executable and time limit, started as checks need them.
// Never destroyed: a detached worker may still check a picture while the process exits, and
// the workers end with the process.
Check_workers& shared_check_workers(const QString& program, std::chrono::milliseconds time_limit);

} // namespace lumotra
