#include "printable_text.h"
#include "sandbox/worker_errors.h"

#include <QByteArray>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lumotra::worker_errors {

namespace {

void write_whole(const std::string& text) {
    for (std::size_t put = 0; put < text.size();) {
        const ssize_t n = write(STDERR_FILENO, text.data() + put, text.size() - put);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        put += static_cast<std::size_t>(n);
    }
}

// One worker's output as it comes: the line it is in, and how much of its budget it used.
struct Source {
    int fd = -1;
    long long id = 0;
    std::size_t taken = 0;
    bool dropping = false;
    QByteArray line;

    void put_line() {
        // One write a line, so that lines of two workers never mix.
        write_whole("picture worker " + std::to_string(id) + ": " + printable_text(line) + "\n");
        line.clear();
    }

    void feed(const char* data, std::size_t size) {
        for (std::size_t i = 0; i < size && !dropping; ++i) {
            if (++taken > budget) {
                if (!line.isEmpty())
                    put_line();
                write_whole("picture worker " + std::to_string(id) + " wrote more than " +
                            std::to_string(budget / 1024) + " KiB; the rest is dropped\n");
                dropping = true;
                break;
            }
            if (data[i] == '\n') {
                put_line();
                continue;
            }
            line.append(data[i]);
            if (static_cast<std::size_t>(line.size()) >= longest_line)
                put_line();
        }
    }

    void end() {
        if (!line.isEmpty() && !dropping)
            put_line();
        close(fd);
    }
};

// One thread copies every worker's output, each pipe read as it has something: a worker
// that writes much takes its budget and no more, and holds nobody's lines up.
class Copier {
public:
    static Copier& instance() {
        static auto* copier = new Copier; // never destroyed: workers may write during exit
        return *copier;
    }

    void add(int fd, long long id) {
        {
            const std::lock_guard lock(mutex_);
            Source source;
            source.fd = fd;
            source.id = id;
            added_.push_back(std::move(source));
        }
        const char wake = 1;
        (void)!write(wake_[1], &wake, 1);
    }

    bool running() const { return wake_[0] >= 0; }

private:
    Copier() {
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            wake_[0] = wake_[1] = -1;
            return;
        }
        std::thread([this] { serve(); }).detach();
    }

    [[noreturn]] void serve() {
        std::vector<Source>& sources = sources_;
        std::vector<pollfd>& waits = waits_;
        for (;;) {
            {
                const std::lock_guard lock(mutex_);
                for (Source& source : added_)
                    sources.push_back(std::move(source));
                added_.clear();
            }
            waits.assign(1, pollfd{wake_[0], POLLIN, 0});
            for (const Source& source : sources)
                waits.push_back(pollfd{source.fd, POLLIN, 0});
            if (poll(waits.data(), waits.size(), -1) < 0)
                continue; // EINTR; nothing else can fail with these descriptors
            char buffer[4096];
            if (waits[0].revents != 0)
                while (read(wake_[0], buffer, sizeof buffer) > 0) {
                }
            std::vector<Source> still;
            for (std::size_t i = 0; i < sources.size(); ++i) {
                Source& source = sources[i];
                if (waits[i + 1].revents != 0) {
                    const ssize_t got = read(source.fd, buffer, sizeof buffer);
                    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                        source.end();
                        continue;
                    }
                    if (got > 0)
                        source.feed(buffer, static_cast<std::size_t>(got));
                }
                still.push_back(std::move(source));
            }
            sources = std::move(still);
        }
    }

    int wake_[2] = {-1, -1};
    std::mutex mutex_;
    std::vector<Source> added_;
    // The copy's own, on its thread alone; held here rather than on its stack, so that a leak
    // checker that cannot stop that thread (in a PID namespace of its own) still finds them.
    std::vector<Source> sources_;
    std::vector<pollfd> waits_;
};

} // namespace

bool make_pipe(int& read_end, int& worker_end) {
    if (!Copier::instance().running())
        return false;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    // The copy reads without waiting on any one worker; the worker writes without waiting.
    if (fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0 || fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    read_end = ends[0];
    worker_end = ends[1];
    return true;
}

void copy_from(int read_end, long long id) {
    Copier::instance().add(read_end, id);
}

} // namespace lumotra::worker_errors
