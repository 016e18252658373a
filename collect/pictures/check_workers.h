#pragma once

#include "check_messages.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumotra {

class Worker_process;

// The worker processes that check pictures for the program. A check borrows an idle worker,
// or starts one, and gives it back: no more workers exist than checks have run at the same
// moment, and each stays for the next picture, so a picture costs an exchange of bytes rather
// than a process start. A worker serves a bounded number of pictures and is then replaced, so
// that one taken over by a picture answers for few others. Its successor is started ahead, as
// many pictures before the end as a start takes checks, on a thread of its own, so that no
// picture waits for it.
class Check_workers {
public:
    // Pictures a worker serves before it is replaced. A start, to the worker's ready byte, takes
    // 8 ms on Linux and 120 to 230 ms under Wine; a forum picture's check takes 5 to 30 ms.
    // Every 100 pictures that is 0.1 ms a picture on Linux and 1 to 2 ms under Wine, spent while
    // the worker and the others serve (its successor starts ahead, off the checks' threads),
    // and a worker taken over answers for at most 99 more.
    static constexpr int default_pictures_per_worker = 100;
    // How long a worker may take from its start to saying it is ready: a machine loaded by a
    // whole run, under Wine or a sanitizer, takes seconds.
    static constexpr std::chrono::seconds start_limit{20};

    // `program`: the worker's executable; `time_limit`: how long one picture may take.
    Check_workers(QString program, std::chrono::milliseconds time_limit,
                  int pictures_per_worker = default_pictures_per_worker,
                  std::chrono::milliseconds ready_limit = start_limit);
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
        // For failed and no_worker, what ended the worker, for the developers: its exit status
        // or signal, a deadline, a malformed reply.
        std::string why;
    };
    Result check(const QByteArray& picture);

    // True for the first check that found no worker since one last said it was ready: that one
    // tells the user.
    bool claim_telling_no_worker();

    // For tests and benchmarks: the process ids of the idle workers.
    std::vector<long long> idle_ids() const;

private:
    struct Worker {
        std::unique_ptr<Worker_process> process;
        int served = 0;
        bool ready = false;                               // has sent its ready byte
        bool succeeded = false;                           // its successor is started
        std::chrono::steady_clock::time_point started_at; // for the time a start takes
    };
    // Reads a ready byte that has come already; false when none has.
    bool ready_now(Worker& worker);
    // How many pictures before its last a worker's successor starts.
    int lead() const;
    // A worker that is ready, or nothing (and why in `why`).
    std::optional<Worker> borrow(std::string& why);
    std::optional<Worker> start_ready(std::string& why);
    Worker start();
    // Runs `work` on a thread of its own, off the checks' time; the pool waits for it before
    // it goes.
    void in_background(std::function<void()> work);
    // Starts a worker in the background and puts it with the idle ones.
    void start_successor();
    // With no worker idle: the one a successor's start brings, rather than a start of its own,
    // so that no more workers run than checks; nothing when no successor is starting.
    std::optional<Worker> successor_once_started();
    bool make_ready(Worker& worker, std::string& why);
    void give_back(Worker worker);

    const QString program_;
    const std::chrono::milliseconds time_limit_;
    const int pictures_per_worker_;
    const std::chrono::milliseconds ready_limit_;
    // What a start (to the ready byte) and a check take, as measured: averages in ms.
    double start_ms_ = 0;
    double check_ms_ = 0;
    mutable std::mutex mutex_;
    std::vector<Worker> idle_;
    int successors_starting_ = 0;
    int in_background_ = 0; // successors' starts and retired workers' ends
    std::condition_variable background_done_;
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
