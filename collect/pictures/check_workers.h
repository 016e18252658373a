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
    // Processor time a worker may use while no answer is due from it, between its answer and
    // its next request. An idle worker has nothing to do: one that spins has been taken over.
    static constexpr std::chrono::seconds idle_processor_limit{1};

    // After a start that gave no worker, the next waits this long, twice as long after each
    // that fails again, up to the most; the pictures in between are not checked. A worker that
    // says it is ready ends the wait.
    static constexpr std::chrono::seconds first_start_wait{1};
    static constexpr std::chrono::seconds most_start_wait{60};
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `program`: the worker's executable; `time_limit`: how long one picture may take;
    // `clock`: what the waits between failed starts are measured by.
    Check_workers(QString program, std::chrono::milliseconds time_limit,
                  int pictures_per_worker = default_pictures_per_worker,
                  std::chrono::milliseconds ready_limit = start_limit,
                  Clock clock = &std::chrono::steady_clock::now);
    ~Check_workers();
    Check_workers(const Check_workers&) = delete;
    Check_workers& operator=(const Check_workers&) = delete;

    enum class Outcome {
        read,      // the reply holds what the picture's codes say
        failed,    // the worker crashed, hung past the limit or answered out of form: it is gone
        no_worker, // no worker could be started: its program is missing, or is none
        walls_refused, // the system refused a worker its walls: none can run here
    };
    struct Result {
        Outcome outcome = Outcome::failed;
        Check_reply reply;
        // For failed and no_worker, what ended the worker, for the developers: its exit status
        // or signal, a deadline, a malformed reply.
        std::string why;
    };
    Result check(const QByteArray& picture);

    // True for the first check with `outcome` (no_worker or walls_refused) since a worker last
    // said it was ready: that one tells the user.
    bool claim_telling(Outcome outcome);

    // For tests and benchmarks: the process ids of the idle workers.
    std::vector<long long> idle_ids() const;

private:
    struct Worker {
        std::unique_ptr<Worker_process> process;
        int served = 0;
        bool ready = false;                               // has sent its ready byte
        bool succeeded = false;                           // its successor is started
        std::chrono::steady_clock::time_point started_at; // for the time a start takes
        // Its processor time when it last became idle (ready, or answered), if known.
        std::optional<std::chrono::nanoseconds> idle_from;
        // For one without a process: why it has none, and whether no start was tried, as the
        // wait after a failed start had not passed.
        Outcome refused = Outcome::no_worker;
        bool held_back = false;
    };
    // After a start that gave no worker (`refused` says why): the next waits.
    void start_failed(Outcome refused);
    // A worker said it was ready: the next start need not wait, and a start that fails again
    // is told.
    void start_succeeded();
    // A worker said it is ready and stands behind its walls: it is idle from now, and a start
    // that fails again is told.
    void now_ready(Worker& worker);
    // Notes where the worker's processor time stands as it becomes idle.
    static void at_rest(Worker& worker);
    // Why an idle worker may not be given a picture: it wrote when no answer was due, or used
    // the processor while idle. Empty when it may.
    static std::string unfit_for_work(Worker& worker);
    // Ends a worker that is not to be trusted with a picture, telling its developers why.
    void retire(Worker worker, const std::string& why);
    // Kills and reaps a worker off the checks' time.
    void end_in_background(std::unique_ptr<Worker_process> process);
    // The idle worker a check should take, or nothing.
    std::optional<Worker> take_idle();
    // Reads a ready byte that has come already; false when none has.
    bool ready_now(Worker& worker);
    // How many pictures before its last a worker's successor starts.
    int lead() const;
    // A worker that is ready, or nothing (and why in `why`).
    std::optional<Worker> borrow(std::string& why, Outcome& refused);
    std::optional<Worker> start_ready(std::string& why, Outcome& refused);
    Worker start();
    // Runs `work` on a thread of its own, off the checks' time; the pool waits for it before
    // it goes.
    void in_background(std::function<void()> work);
    // Starts a worker in the background and puts it with the idle ones.
    void start_successor();
    // With no worker idle: the one a successor's start brings, rather than a start of its own,
    // so that no more workers run than checks; nothing when no successor is starting.
    std::optional<Worker> successor_once_started();
    bool make_ready(Worker& worker, std::string& why, Outcome& refused);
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
    const Clock clock_;
    std::chrono::steady_clock::duration start_wait_{};   // after the last failed start
    std::chrono::steady_clock::time_point next_start_{}; // by clock_
    Outcome last_refusal_ = Outcome::no_worker;
    std::atomic<bool> told_no_worker_{false};
    std::atomic<bool> told_walls_refused_{false};
};

// The worker's executable: beside the program (the Windows folder, the build), else where the
// Linux package puts it.
QString default_picture_worker();

// The workers of the process for this executable and time limit, started as checks need them.
// Never destroyed: a detached worker may still check a picture while the process exits, and
// the workers end with the process.
Check_workers& shared_check_workers(const QString& program, std::chrono::milliseconds time_limit);

} // namespace lumotra
