/*
 * Sends each picture to a separate worker process and reads back its reply, keeping workers that
 * answered properly for reuse. check() holds one worker to itself for the exchange and gives it
 * back only after a complete reply with nothing behind it; on its other paths the unique_ptr drops
 * the worker. The mutex guards just the idle list, so checks on several threads can overlap.
 * shared_check_workers keeps one pool per executable and time limit.
 */
#include "check_workers.h"

#include "build_settings.h"
#include "picture_bounds.h"
#include "platform/worker_process.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <map>
#include <utility>

namespace lumotra {

Check_workers::Check_workers(QString program, std::chrono::milliseconds time_limit)
    : program_(std::move(program)), time_limit_(time_limit) {}

// Defined here because destroying idle_ needs the complete Worker_process, which the header only
// declares.
Check_workers::~Check_workers() = default;

std::unique_ptr<Worker_process> Check_workers::borrow() {
    {
        // The lock ends before start() is called, so a slow process start does not hold up other
        // checks.
        const std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            std::unique_ptr<Worker_process> worker = std::move(idle_.back());
            idle_.pop_back();
            return worker;
        }
    }
    return start();
}

std::unique_ptr<Worker_process> Check_workers::start() {
    std::unique_ptr<Worker_process> worker =
        Worker_process::start(program_, picture_bounds::max_memory);
    if (worker)
        told_no_worker_ = false;
    return worker;
}

bool Check_workers::claim_telling_no_worker() {
    // Reads and sets in one step, so of several threads failing together one gets true. A later
    // successful start() rearms it.
    return !told_no_worker_.exchange(true);
}

void Check_workers::give_back(std::unique_ptr<Worker_process> worker) {
    const std::lock_guard lock(mutex_);
    try {
        idle_.push_back(std::move(worker));
    } catch (const std::bad_alloc&) {
        // Without room to keep it, the worker simply goes.
    }
}

Check_workers::Result Check_workers::check(const QByteArray& picture) {
    // Reported as failed without using a worker. The limit also keeps the size within the
    // request's 4-byte length.
    if (static_cast<std::size_t>(picture.size()) > check_messages::max_picture_bytes)
        return {};
    const QByteArray request = encode_request(picture);
    // One fixed moment covers both sends and every receive, so a reply that trickles in cannot
    // stretch the limit.
    const Deadline deadline = std::chrono::steady_clock::now() + time_limit_;
    std::unique_ptr<Worker_process> worker = borrow();
    if (!worker)
        return {Outcome::no_worker, {}};
    // A worker that died while idle (the system ended it) cannot take the request; a new one
    // gets it. A worker that takes the request and dies has died on this picture.
    if (!worker->send(request, deadline)) {
        // Uses start() and not borrow(), since another idle worker may have died as well.
        worker = start();
        if (!worker)
            return {Outcome::no_worker, {}};
        if (!worker->send(request, deadline))
            return {};
    }
    Reply_reader reader;
    char buffer[16 * 1024];
    for (;;) {
        const std::size_t got = worker->receive(buffer, sizeof buffer, deadline);
        if (got == 0)
            return {}; // the worker is killed as it goes
        std::size_t used = 0;
        const Reading reading = reader.feed(buffer, got, used);
        // Surplus bytes would be read as the beginning of the next picture's reply, so this worker
        // is not kept.
        if (reading == Reading::malformed || (reading == Reading::done && used != got))
            return {};
        if (reading == Reading::done)
            break;
    }
    Result result{Outcome::read, reader.reply()};
    give_back(std::move(worker));
    return result;
}

std::vector<long long> Check_workers::idle_ids() const {
    const std::lock_guard lock(mutex_);
    std::vector<long long> ids;
    for (const auto& worker : idle_)
        ids.push_back(worker->id());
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
