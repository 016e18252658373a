#include "refused_threads.h"

#ifdef __linux__
#include <QFile>
#include <condition_variable>
#include <mutex>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <vector>
#endif

namespace lumotra::test {

#ifdef __linux__
namespace {

long vm_size_kb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').first().toLong();
    }
    return -1;
}

} // namespace

struct Refused_threads::Hogs {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::vector<std::thread> threads;
};

Refused_threads::Refused_threads() {
    rlimit limit{};
    const long vm_kb = vm_size_kb();
    if (vm_kb <= 0 || getrlimit(RLIMIT_AS, &limit) != 0)
        return;
    saved_ = limit.rlim_cur;
    // Room for small allocations, none for a thread stack (8 MB by default).
    limit.rlim_cur = static_cast<rlim_t>(vm_kb + 2048) * 1024;
    active_ = setrlimit(RLIMIT_AS, &limit) == 0;
    if (!active_)
        return;
    // Cached stacks of ended threads need no new memory: idle threads take them all.
    hogs_ = new Hogs;
    for (int i = 0; i < 1000; ++i) {
        try {
            hogs_->threads.emplace_back([h = hogs_] {
                std::unique_lock lock(h->mutex);
                h->wake.wait(lock, [h] { return h->stop; });
            });
        } catch (const std::system_error&) {
            return; // refused: from here on, so is every new thread
        }
    }
    active_ = false; // nothing was refused
}

Refused_threads::~Refused_threads() {
    if (!saved_)
        return;
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = static_cast<rlim_t>(saved_);
    setrlimit(RLIMIT_AS, &limit);
    if (hogs_) {
        {
            std::lock_guard lock(hogs_->mutex);
            hogs_->stop = true;
        }
        hogs_->wake.notify_all();
        for (std::thread& t : hogs_->threads)
            t.join();
        delete hogs_;
    }
}
#else
Refused_threads::Refused_threads() = default;
Refused_threads::~Refused_threads() = default;
#endif

} // namespace lumotra::test
