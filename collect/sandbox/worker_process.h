#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace lumotra {

using Deadline = std::chrono::steady_clock::time_point;

// A child process the program talks to over its standard input and output, started with as
// few rights as the system allows: on Linux it confines itself once its libraries are in
// (worker_confinement.h) and dies with the program; on Windows it runs in a job of its own
// that it cannot leave, which ends it when the program ends, on a lockdown token in a lowbox
// (worker_token_win.h), and it also holds a handle that may only read the section its
// requests come through. Nothing else of the program's is passed to it: no handle, no file
// descriptor. On Linux its standard error is a pipe of its own that the program copies to its
// own, each line marked as the worker's (worker_errors.h), never the terminal.
class Worker_process {
public:
    // Why a start gave no worker.
    enum class Refusal {
        none,
        cannot_start, // the program is missing or is none, or the system had no room for it
        walls,        // the system refused one of the walls it is to run behind
    };
    // Starts `program`, whose work may take `memory_for_work` besides what the process holds
    // of its own. Nothing when it cannot be started, and why in `refusal`.
    static std::unique_ptr<Worker_process> start(const QString& program,
                                                 std::size_t memory_for_work, Refusal& refusal);
    static std::unique_ptr<Worker_process> start(const QString& program,
                                                 std::size_t memory_for_work) {
        Refusal unused = Refusal::none;
        return start(program, memory_for_work, unused);
    }
    // Kills the process if it still runs, and waits for it to be gone.
    ~Worker_process();
    Worker_process(const Worker_process&) = delete;
    Worker_process& operator=(const Worker_process&) = delete;

    // Writes all of `bytes` to the worker's input. False when the worker is gone, or when
    // `deadline` passes first. On Windows the bytes may go through memory shared with the
    // worker, which the next send reuses once a receive has brought something back: the
    // worker answers a request only once it has read the whole of it.
    bool send(const QByteArray& bytes, Deadline deadline);
    // Reads what the worker's output holds, waiting for at least one byte, into `buffer`.
    // The count of bytes read; 0 when the worker is gone or closed its output, or when
    // `deadline` passes first.
    std::size_t receive(char* buffer, std::size_t size, Deadline deadline);
    // Whether the worker's output holds a byte not yet read, or it closed its output: a worker
    // that no answer is due from is silent. Does not wait.
    bool has_spoken();
    // The processor time the worker has used so far, read from outside; nothing when the
    // system does not tell it.
    std::optional<std::chrono::nanoseconds> processor_time() const;
    // Whether the worker, once it said it is ready, stands behind the walls it was to draw, as
    // read from outside: on Linux its system-call filter and no new privileges, from
    // /proc/<pid>/status; on Windows its token was read before it ran. When not, what differs
    // in `why`.
    bool confined_as_built(std::string& why) const;
    // What ended the worker, in a few words for its developers ("exit status 4", "signal 11
    // (SIGSEGV)", "exit code 0xC0000005"): waits up to `grace` for it to end by itself, then
    // ends it.
    std::string ending(std::chrono::milliseconds grace);
    // Once ending() found the worker ended by itself: its exit status (code on Windows); else
    // nothing.
    std::optional<long long> exit_status() const;
    // The worker's process id, for tests and benchmarks.
    long long id() const;

    struct Handles;

private:
    explicit Worker_process(std::unique_ptr<Handles> handles);
    std::unique_ptr<Handles> handles_;
};

} // namespace lumotra
