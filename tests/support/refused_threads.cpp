#include "refused_threads.h"

#ifdef __linux__
#include <QFile>
#include <sys/resource.h>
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

Refused_threads::Refused_threads() {
    rlimit limit{};
    const long vm_kb = vm_size_kb();
    if (vm_kb <= 0 || getrlimit(RLIMIT_AS, &limit) != 0)
        return;
    saved_ = limit.rlim_cur;
    // Room for small allocations, none for a thread stack (8 MB by default).
    limit.rlim_cur = static_cast<rlim_t>(vm_kb + 2048) * 1024;
    active_ = setrlimit(RLIMIT_AS, &limit) == 0;
}

Refused_threads::~Refused_threads() {
    if (!active_)
        return;
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = static_cast<rlim_t>(saved_);
    setrlimit(RLIMIT_AS, &limit);
}
#else
Refused_threads::Refused_threads() = default;
Refused_threads::~Refused_threads() = default;
#endif

} // namespace lumotra::test
