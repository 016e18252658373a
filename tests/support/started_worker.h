#pragma once

#include "check_messages.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace lumotra::test {

// How a test starts a picture worker of its own (Linux), beyond what the program does: the
// worker's standard error is a terminal, in raw mode, that the worker has for its controlling
// terminal; its input and output a socket pair, as the program gives it.
struct Worker_start {
    QString program;
    // A process between the test and the worker, that end_parent() ends.
    bool through_own_parent = false;
    // When the test runs as root: the worker runs as nobody (65534), from a copy of `program`
    // in a folder made for it that nobody can reach, wherever the clone is (a home folder or
    // one made by mktemp is private).
    bool as_other_user = false;
    // close_range answers ENOSYS, as before Linux 5.9, and inherited_descriptor (forbidden_calls.h)
    // is left open into the worker, on `inherited_file`.
    bool without_close_range = false;
    QString inherited_file;
};

// A picture worker started by fork and exec; killed and waited for when this goes.
class Started_worker {
public:
    explicit Started_worker(const Worker_start& start);
    ~Started_worker();
    Started_worker(const Started_worker&) = delete;
    Started_worker& operator=(const Started_worker&) = delete;

    bool started() const { return worker_ > 0; }
    // Why the worker could not be started as asked on this machine, for the test to skip
    // with: no folder that another user can reach. Empty otherwise.
    QString cannot_start_here() const { return cannot_start_here_; }
    pid_t id() const { return worker_; }

    // One picture checked; nothing when the worker gave no whole reply (it is gone), or before
    // the first, did not say it was ready.
    std::optional<Check_reply> check(const QByteArray& picture);

    // What the worker wrote to its standard error, once it holds `wanted` or the worker has
    // been given 30 s to write it.
    QByteArray error_output_holding(const QByteArray& wanted);
    // Types `key` into the terminal, and gives what a program reading the terminal then gets,
    // once it holds the key: the key, after whatever else reached its input.
    QByteArray type_into_terminal(char key);

    // The worker's wait status once it ended; for a worker started without a process between.
    std::optional<int> wait_for_end();
    // Ends the process between the test and the worker.
    void end_parent();

private:
    pid_t worker_ = -1;
    pid_t parent_ = -1; // the process between, if any
    int socket_ = -1;
    int terminal_ = -1;       // the terminal's master side: the worker's output
    int terminal_input_ = -1; // its slave side, which the worker has as standard error
    int parent_hold_ = -1;    // the process between lives until this closes
    QByteArray error_output_;
    std::unique_ptr<QTemporaryDir> reachable_; // the copy for another user
    QString cannot_start_here_;
    bool ready_ = false; // its ready byte read
    bool ended_ = false;
};

} // namespace lumotra::test
