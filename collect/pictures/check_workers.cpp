#include "check_workers.h"

#include "build_settings.h"
#include "picture_bounds.h"
#include "platform/developer_note.h"
#include "sandbox/worker_process.h"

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
                             int pictures_per_worker, std::chrono::milliseconds ready_limit,
                             Clock clock)
    : program_(std::move(program)), time_limit_(time_limit),
      pictures_per_worker_(std::max(1, pictures_per_worker)), ready_limit_(ready_limit),
      clock_(std::move(clock)) {}

Check_workers::~Check_workers() {
    std::unique_lock lock(mutex_);
    background_done_.wait(lock, [this] { return in_background_ == 0; });
}

Check_workers::Worker Check_workers::start() {
    Worker worker;
    {
        const std::lock_guard lock(mutex_);
        if (clock_() < next_start_) {
            worker.held_back = true;
            worker.refused = last_refusal_;
            return worker;
        }
    }
    worker.started_at = std::chrono::steady_clock::now();
    Worker_process::Refusal refusal = Worker_process::Refusal::none;
    worker.process = Worker_process::start(program_, picture_bounds::max_memory, refusal);
    if (!worker.process) {
        worker.refused =
            refusal == Worker_process::Refusal::walls ? Outcome::walls_refused : Outcome::no_worker;
        start_failed(worker.refused);
    }
    return worker;
}

void Check_workers::start_failed(Outcome refused) {
    const std::lock_guard lock(mutex_);
    start_wait_ =
        start_wait_ == std::chrono::steady_clock::duration{}
            ? std::chrono::steady_clock::duration(first_start_wait)
            : std::min<std::chrono::steady_clock::duration>(2 * start_wait_, most_start_wait);
    next_start_ = clock_() + start_wait_;
    last_refusal_ = refused;
}

void Check_workers::start_succeeded() {
    const std::lock_guard lock(mutex_);
    start_wait_ = {};
    next_start_ = {};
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
    // Not behind its walls: it goes, and the start that replaces it tells why.
    if (std::string differs; !worker.process->confined_as_built(differs)) {
        note_for_developers("picture worker " + std::to_string(worker.process->id()) +
                            " ended: it is not confined as built: " + differs);
        worker.process.reset();
        return false;
    }
    now_ready(worker);
    average_in(start_ms_, ms_since(worker.started_at));
    start_wait_ = {}; // under the lock already
    next_start_ = {};
    return true;
}

void Check_workers::now_ready(Worker& worker) {
    worker.ready = true;
    at_rest(worker);
    told_no_worker_ = false;
    told_walls_refused_ = false;
}

void Check_workers::at_rest(Worker& worker) {
    worker.idle_from = worker.process->processor_time();
}

std::string Check_workers::unfit_for_work(Worker& worker) {
    if (worker.process->has_spoken())
        return "it wrote, or ended, when no answer was due";
    if (!worker.idle_from)
        return {};
    const std::optional<std::chrono::nanoseconds> now = worker.process->processor_time();
    if (now && *now - *worker.idle_from > idle_processor_limit)
        return "it used " +
               std::to_string(
                   std::chrono::duration_cast<std::chrono::milliseconds>(*now - *worker.idle_from)
                       .count()) +
               " ms of processor time while idle";
    return {};
}

void Check_workers::end_in_background(std::unique_ptr<Worker_process> process) {
    // Killed and reaped, which under Wine takes a while: not on the check's time.
    std::shared_ptr<Worker_process> ending = std::move(process);
    in_background([ending = std::move(ending)]() mutable { ending.reset(); });
}

void Check_workers::retire(Worker worker, const std::string& why) {
    note_for_developers("picture worker " + std::to_string(worker.process->id()) +
                        " ended: " + why);
    end_in_background(std::move(worker.process));
}

// A worker that ends, falls silent or says anything else before its ready byte cannot work:
// it is no picture's fault. One that ends as a worker does whose walls the system refused
// tells that.
bool Check_workers::make_ready(Worker& worker, std::string& why, Outcome& refused) {
    if (!worker.process) {
        refused = worker.refused;
        why = worker.held_back ? "not started: waiting after a start that failed"
              : refused == Outcome::walls_refused
                  ? "could not be started: the system refused it a wall"
                  : "could not be started";
        return false;
    }
    if (!worker.ready) {
        char byte = 0;
        const Deadline deadline = std::chrono::steady_clock::now() + ready_limit_;
        if (worker.process->receive(&byte, 1, deadline) != 1 || byte != check_messages::ready) {
            why = "did not say it was ready: " +
                  worker.process->ending(std::chrono::milliseconds(500));
            refused = worker.process->exit_status() == check_messages::exit_walls_refused
                          ? Outcome::walls_refused
                          : Outcome::no_worker;
            worker.process.reset();
            start_failed(refused);
            return false;
        }
        // Ready, and behind its walls as read from outside, or no picture for it.
        if (std::string differs; !worker.process->confined_as_built(differs)) {
            why = "is not confined as built: " + differs;
            refused = Outcome::walls_refused;
            retire(std::move(worker), why);
            start_failed(refused);
            return false;
        }
        now_ready(worker);
        {
            const std::lock_guard lock(mutex_);
            average_in(start_ms_, ms_since(worker.started_at));
        }
        start_succeeded();
    }
    return true;
}

std::optional<Check_workers::Worker> Check_workers::start_ready(std::string& why,
                                                                Outcome& refused) {
    Worker worker = start();
    if (!make_ready(worker, why, refused))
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

std::optional<Check_workers::Worker> Check_workers::take_idle() {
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
    return worker;
}

std::optional<Check_workers::Worker> Check_workers::borrow(std::string& why, Outcome& refused) {
    // Each worker found unfit leaves the pool, so this ends.
    for (;;) {
        std::optional<Worker> worker = take_idle();
        if (!worker)
            worker = successor_once_started();
        const bool new_one = !worker;
        if (new_one)
            worker = start_ready(why, refused);
        else if (!make_ready(*worker, why, refused))
            return std::nullopt;
        if (!worker)
            return std::nullopt;
        const std::string unfit = unfit_for_work(*worker);
        if (unfit.empty())
            return worker;
        retire(std::move(*worker), unfit);
        if (new_one) {
            // One that speaks out of turn as it starts cannot work.
            why = "said more than that it was ready: " + unfit;
            return std::nullopt;
        }
    }
}

bool Check_workers::claim_telling(Outcome outcome) {
    std::atomic<bool>& told =
        outcome == Outcome::walls_refused ? told_walls_refused_ : told_no_worker_;
    return !told.exchange(true);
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
    if (worker.served >= pictures_per_worker_)
        end_in_background(std::move(worker.process));
    else if (worker.process->has_spoken())
        return retire(std::move(worker), "it wrote past its answer");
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
    const std::string message = encode_request(
        std::string_view(picture.constData(), static_cast<std::size_t>(picture.size())));
    const QByteArray request =
        QByteArray::fromRawData(message.data(), static_cast<qsizetype>(message.size()));
    std::string why;
    Outcome refused = Outcome::no_worker;
    std::optional<Worker> worker = borrow(why, refused);
    if (!worker)
        return {refused, {}, why};
    // The picture's time starts once a worker is ready for it.
    const Deadline began = std::chrono::steady_clock::now();
    Deadline deadline = began + time_limit_;
    // A worker that died while idle (the system ended it) cannot take the request; a new one
    // gets it. A worker that takes the request and dies has died on this picture.
    if (!worker->process->send(request, deadline)) {
        worker = start_ready(why, refused);
        if (!worker)
            return {refused, {}, why};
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
    at_rest(*worker);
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
    // A new key is inserted as null, and the reference stores the pool in the map. If construction
    // throws, the null stays and the next call tries again.
    Check_workers*& pool = (*pools)[{program, time_limit.count()}];
    if (!pool)
        pool = new Check_workers(program, time_limit);
    return *pool;
}

QString default_picture_worker() {
    const QString beside = QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                           QStringLiteral(LUMOTRA_PICTURE_WORKER_FILE);
    // Without a configured package folder, the path beside the program is returned even if nothing
    // exists there.
    if (QFileInfo::exists(beside) || QStringLiteral(LUMOTRA_PICTURE_WORKER_DIR).isEmpty())
        return beside;
    return QStringLiteral(LUMOTRA_PICTURE_WORKER_DIR "/" LUMOTRA_PICTURE_WORKER_FILE);
}

} // namespace lumotra
