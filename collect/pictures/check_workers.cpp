#include "check_workers.h"

#include "build_settings.h"
#include "picture_bounds.h"
#include "platform/worker_process.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>
#include <map>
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

Check_workers::~Check_workers() = default;

Check_workers::Worker Check_workers::start() {
    return {Worker_process::start(program_, picture_bounds::max_memory), 0, false};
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

std::optional<Check_workers::Worker> Check_workers::borrow(std::string& why) {
    std::optional<Worker> worker;
    {
        const std::lock_guard lock(mutex_);
        // One that has said it is ready first; a successor still warming up only when no
        // other is idle.
        auto it =
            std::find_if(idle_.rbegin(), idle_.rend(), [](const Worker& w) { return w.ready; });
        if (it == idle_.rend() && !idle_.empty())
            it = idle_.rbegin();
        if (it != idle_.rend()) {
            worker = std::move(*it);
            idle_.erase(std::next(it).base());
        }
    }
    if (!worker)
        return start_ready(why);
    if (!make_ready(*worker, why))
        return std::nullopt;
    return worker;
}

bool Check_workers::claim_telling_no_worker() {
    return !told_no_worker_.exchange(true);
}

void Check_workers::give_back(Worker worker) {
    if (worker.served >= pictures_per_worker_) {
        worker.process.reset(); // killed and reaped
        worker = start();       // warms up while others serve
        if (!worker.process)
            return; // the next check starts one and says why it cannot
    }
    const std::lock_guard lock(mutex_);
    try {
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
    Deadline deadline = std::chrono::steady_clock::now() + time_limit_;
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
