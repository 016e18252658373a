#include "check_workers.h"

#include "build_settings.h"
#include "picture_bounds.h"
#include "platform/worker_process.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>
#include <functional>
#include <map>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace lumotra {

namespace {

// How long a worker whose pipe closed may take to end by itself, so that what ended it (a
// crash's signal, its exit status) can be told rather than the kill that follows.
constexpr std::chrono::milliseconds grace{1000};

} // namespace

Check_workers::Check_workers(QString program, std::chrono::milliseconds time_limit,
                             int pictures_per_worker, std::chrono::milliseconds ready_limit)
    : program_(std::move(program)), time_limit_(time_limit),
      pictures_per_worker_(std::max(1, pictures_per_worker)), ready_limit_(ready_limit) {}

Check_workers::~Check_workers() {
    std::unique_lock lock(mutex_);
    background_done_.wait(lock, [this] { return in_background_ == 0; });
}

Check_workers::Worker Check_workers::start() {
    Worker worker;
    worker.started_at = std::chrono::steady_clock::now();
    worker.process = Worker_process::start(program_, picture_bounds::max_memory);
    return worker;
}

namespace {

double ms_since(Deadline then) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - then)
        .count();
}

// A running average that starts at the first value.
void average_in(double& average, double value) {
    average = average == 0 ? value : average * 0.8 + value * 0.2;
}

} // namespace

int Check_workers::lead() const {
    // Two more than the checks a start takes, and never more than half a worker's share.
    const double checks = check_ms_ > 0 ? start_ms_ / check_ms_ : 0;
    return std::clamp(static_cast<int>(checks) + 2, 1, std::max(1, pictures_per_worker_ / 2));
}

bool Check_workers::ready_now(Worker& worker) {
    if (worker.ready)
        return true;
    char byte = 0;
    // A deadline passed already: only what has come is read.
    if (!worker.process || worker.process->receive(&byte, 1, std::chrono::steady_clock::now()) != 1)
        return false;
    if (byte != check_messages::ready) {
        worker.process.reset(); // it cannot work; the next borrow starts another
        return false;
    }
    worker.ready = true;
    average_in(start_ms_, ms_since(worker.started_at));
    told_no_worker_ = false;
    return true;
}

// A worker that ends, falls silent or says anything else before its ready byte cannot work:
// it is no picture's fault.
bool Check_workers::make_ready(Worker& worker, std::string& why) {
    if (!worker.process) {
        why = "could not be started";
        return false;
    }
    if (!worker.ready) {
        char byte = 0;
        const Deadline deadline = std::chrono::steady_clock::now() + ready_limit_;
        if (worker.process->receive(&byte, 1, deadline) != 1 || byte != check_messages::ready) {
            why = "did not say it was ready: " +
                  worker.process->ending(std::chrono::milliseconds(500));
            worker.process.reset();
            return false;
        }
        worker.ready = true;
        {
            const std::lock_guard lock(mutex_);
            average_in(start_ms_, ms_since(worker.started_at));
        }
        told_no_worker_ = false;
    }
    return true;
}

std::optional<Check_workers::Worker> Check_workers::start_ready(std::string& why) {
    Worker worker = start();
    if (!make_ready(worker, why))
        return std::nullopt;
    return worker;
}

std::optional<Check_workers::Worker> Check_workers::successor_once_started() {
    std::unique_lock lock(mutex_);
    background_done_.wait(lock, [this] { return !idle_.empty() || successors_starting_ == 0; });
    if (idle_.empty())
        return std::nullopt;
    Worker worker = std::move(idle_.back());
    idle_.pop_back();
    return worker;
}

std::optional<Check_workers::Worker> Check_workers::borrow(std::string& why) {
    std::optional<Worker> worker;
    {
        const std::lock_guard lock(mutex_);
        // Of the workers that are ready, the one nearest the end of its share, so that a
        // successor waits until its predecessor is done; one still warming up only when no
        // other is idle. One that could not start goes.
        for (Worker& w : idle_)
            ready_now(w);
        idle_.erase(
            std::remove_if(idle_.begin(), idle_.end(), [](const Worker& w) { return !w.process; }),
            idle_.end());
        auto it = idle_.end();
        for (auto at = idle_.begin(); at != idle_.end(); ++at) {
            if (it == idle_.end() || (at->ready && !it->ready) ||
                (at->ready == it->ready && at->served >= it->served))
                it = at;
        }
        if (it != idle_.end()) {
            worker = std::move(*it);
            idle_.erase(it);
        }
    }
    if (!worker)
        worker = successor_once_started();
    if (!worker)
        return start_ready(why);
    if (!make_ready(*worker, why))
        return std::nullopt;
    return worker;
}

bool Check_workers::claim_telling_no_worker() {
    return !told_no_worker_.exchange(true);
}

void Check_workers::in_background(std::function<void()> work) {
    {
        const std::lock_guard lock(mutex_);
        ++in_background_;
    }
    auto done = [this, work = std::move(work)] {
        try {
            work();
        } catch (const std::bad_alloc&) {
            // Nothing started, or the worker simply went: the next check starts one.
        }
        const std::lock_guard lock(mutex_);
        --in_background_;
        background_done_.notify_all();
    };
    try {
        std::thread(done).detach();
    } catch (const std::system_error&) {
        done(); // no thread to be had: on this one, at the check's own cost
    }
}

void Check_workers::start_successor() {
    {
        const std::lock_guard lock(mutex_);
        ++successors_starting_;
    }
    in_background([this] {
        // Warms up while this one and the others serve. One that cannot start is left out:
        // the next check starts one and says why it cannot.
        Worker successor;
        try {
            successor = start();
        } catch (const std::bad_alloc&) {
        }
        const std::lock_guard lock(mutex_);
        try {
            if (successor.process)
                idle_.push_back(std::move(successor));
        } catch (const std::bad_alloc&) {
        }
        --successors_starting_;
        background_done_.notify_all();
    });
}

void Check_workers::give_back(Worker worker) {
    int lead_now = 0;
    {
        const std::lock_guard lock(mutex_);
        lead_now = lead();
    }
    if (!worker.succeeded && worker.served >= pictures_per_worker_ - lead_now) {
        worker.succeeded = true;
        start_successor();
    }
    if (worker.served >= pictures_per_worker_) {
        // Killed and reaped, which under Wine takes a while: not on the check's time.
        std::shared_ptr<Worker_process> retired = std::move(worker.process);
        in_background([retired = std::move(retired)]() mutable { retired.reset(); });
    }
    const std::lock_guard lock(mutex_);
    try {
        if (worker.process)
            idle_.push_back(std::move(worker));
    } catch (const std::bad_alloc&) {
        // Without room to keep it, the worker simply goes.
    }
}

Check_workers::Result Check_workers::check(const QByteArray& picture) {
    if (static_cast<std::size_t>(picture.size()) > check_messages::max_picture_bytes)
        return {Outcome::failed, {}, "the picture is larger than a request may be"};
    const QByteArray request = encode_request(picture);
    std::string why;
    std::optional<Worker> worker = borrow(why);
    if (!worker)
        return {Outcome::no_worker, {}, why};
    // The picture's time starts once a worker is ready for it.
    const Deadline began = std::chrono::steady_clock::now();
    Deadline deadline = began + time_limit_;
    // A worker that died while idle (the system ended it) cannot take the request; a new one
    // gets it. A worker that takes the request and dies has died on this picture.
    if (!worker->process->send(request, deadline)) {
        worker = start_ready(why);
        if (!worker)
            return {Outcome::no_worker, {}, why};
        deadline = std::chrono::steady_clock::now() + time_limit_;
        if (!worker->process->send(request, deadline))
            return {Outcome::failed, {}, "took no request: " + worker->process->ending(grace)};
    }
    Reply_reader reader;
    char buffer[16 * 1024];
    for (;;) {
        const std::size_t got = worker->process->receive(buffer, sizeof buffer, deadline);
        if (got == 0) {
            if (std::chrono::steady_clock::now() >= deadline)
                return {Outcome::failed,
                        {},
                        "no whole reply within the time limit: " + worker->process->ending({})};
            return {Outcome::failed, {}, "closed its pipe: " + worker->process->ending(grace)};
        }
        std::size_t used = 0;
        const Reading reading = reader.feed(buffer, got, used);
        if (reading == Reading::malformed)
            return {Outcome::failed, {}, "a malformed reply: " + worker->process->ending({})};
        if (reading == Reading::done && used != got)
            return {Outcome::failed, {}, "bytes past its reply: " + worker->process->ending({})};
        if (reading == Reading::done)
            break;
    }
    Result result{Outcome::read, reader.reply(), {}};
    {
        const std::lock_guard lock(mutex_);
        average_in(check_ms_, ms_since(began));
    }
    ++worker->served;
    give_back(std::move(*worker));
    return result;
}

std::vector<long long> Check_workers::idle_ids() const {
    const std::lock_guard lock(mutex_);
    std::vector<long long> ids;
    for (const Worker& worker : idle_)
        ids.push_back(worker.process->id());
    return ids;
}

Check_workers& shared_check_workers(const QString& program, std::chrono::milliseconds time_limit) {
    static std::mutex mutex;
    static auto* pools = new std::map<std::pair<QString, long long>, Check_workers*>;
    const std::lock_guard lock(mutex);
    Check_workers*& pool = (*pools)[{program, time_limit.count()}];
    if (!pool)
        pool = new Check_workers(program, time_limit);
    return *pool;
}

QString default_picture_worker() {
    const QString beside = QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                           QStringLiteral(LUMOTRA_PICTURE_WORKER_FILE);
    if (QFileInfo::exists(beside) || QStringLiteral(LUMOTRA_PICTURE_WORKER_DIR).isEmpty())
        return beside;
    return QStringLiteral(LUMOTRA_PICTURE_WORKER_DIR "/" LUMOTRA_PICTURE_WORKER_FILE);
}

} // namespace lumotra
