// Where a check through the picture worker spends its time beside the same check in this
// process (Linux: the worker's times and faults from /proc). bench_pictures says how much
// longer the worker takes; this says which part: the worker's own work (its CPU time, its page
// faults), or the exchange around it (the copies, the two wake-ups).
//   bench_worker_split split ROUNDS FILE...   both paths picture by picture, in turn
//   bench_worker_split fresh COUNT FILE...    a new worker's first check against its second
//   bench_worker_split exchange               bytes that are no picture, by size
// The forum-like pictures bench_pictures leaves in its WORK_DIR, or the QR corpus, make good
// files.
#include "check_workers.h"
#include "picture_readers.h"
#include "test_files.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <vector>

using namespace lumotra;

namespace {

long long ns_of(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

long long now_ns() {
    return ns_of(CLOCK_MONOTONIC);
}

long long thread_cpu_ns() {
    return ns_of(CLOCK_THREAD_CPUTIME_ID);
}

long long thread_faults() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt;
}

// What the kernel counts of a process: time on a core and waiting for one, minor faults.
struct Counts {
    long long run_ns = 0, wait_ns = 0, faults = 0;
};

Counts counts_of(long long pid) {
    Counts c;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/schedstat", pid);
    if (FILE* f = std::fopen(path, "r")) {
        if (std::fscanf(f, "%lld %lld", &c.run_ns, &c.wait_ns) != 2)
            c.run_ns = c.wait_ns = 0;
        std::fclose(f);
    }
    std::snprintf(path, sizeof path, "/proc/%lld/stat", pid);
    const QByteArray stat = test::read_file(QString::fromLatin1(path));
    // After the name's closing parenthesis: field 3 (state) onwards; minflt is field 10.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 7)
        c.faults = fields[7].toLongLong();
    return c;
}

// A process's anonymous memory in MB: its heap and what it mapped, not the libraries' pages,
// which count as its own or not as other processes map them too.
double anonymous_mb(long long pid) {
    const QByteArray rollup = test::read_file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    const qsizetype at = rollup.indexOf("\nAnonymous:");
    if (at < 0)
        return 0;
    return rollup.mid(at + 11, 30).trimmed().split(' ').value(0).toDouble() / 1024.0;
}

std::vector<QByteArray> pictures_in(int argc, char** argv, int first) {
    std::vector<QByteArray> out;
    for (int i = first; i < argc; ++i) {
        const QByteArray bytes = test::read_file(QString::fromLocal8Bit(argv[i]));
        if (!bytes.isEmpty())
            out.push_back(bytes);
    }
    return out;
}

Check_workers new_pool() {
    return Check_workers(test::built_picture_worker(), std::chrono::seconds(30));
}

// One picture's best round on each path (by wall time), and what that round cost.
struct Split {
    double own_ms = 0, own_cpu_ms = 0, own_faults = 0;
    double worker_ms = 0, worker_cpu_ms = 0, worker_wait_ms = 0, worker_faults = 0;
    double program_cpu_ms = 0; // this thread's time in the exchange: copies, send, receive
};

int split(int rounds, const std::vector<QByteArray>& pictures) {
    Check_workers pool = new_pool();
    pool.check(pictures.front());
    const long long worker = pool.idle_ids().at(0);
    Split sum;
    for (const QByteArray& picture : pictures) {
        Split best;
        best.own_ms = best.worker_ms = 1e300;
        for (int round = 0; round < rounds; ++round) {
            const long long f0 = thread_faults(), c0 = thread_cpu_ns(), t0 = now_ns();
            {
                const Picture_readers::Loan reader(shared_picture_readers());
                if (const std::optional<Grey_picture> grey = reader->decode_grey(picture))
                    scan_symbols(*grey);
            }
            const long long t1 = now_ns(), c1 = thread_cpu_ns(), f1 = thread_faults();
            if ((t1 - t0) / 1e6 < best.own_ms) {
                best.own_ms = (t1 - t0) / 1e6;
                best.own_cpu_ms = (c1 - c0) / 1e6;
                best.own_faults = double(f1 - f0);
            }
            const Counts w0 = counts_of(worker);
            const long long c2 = thread_cpu_ns(), t2 = now_ns();
            pool.check(picture);
            const long long t3 = now_ns(), c3 = thread_cpu_ns();
            const Counts w1 = counts_of(worker);
            if ((t3 - t2) / 1e6 < best.worker_ms) {
                best.worker_ms = (t3 - t2) / 1e6;
                best.worker_cpu_ms = (w1.run_ns - w0.run_ns) / 1e6;
                best.worker_wait_ms = (w1.wait_ns - w0.wait_ns) / 1e6;
                best.worker_faults = double(w1.faults - w0.faults);
                best.program_cpu_ms = (c3 - c2) / 1e6;
            }
        }
        sum.own_ms += best.own_ms;
        sum.own_cpu_ms += best.own_cpu_ms;
        sum.own_faults += best.own_faults;
        sum.worker_ms += best.worker_ms;
        sum.worker_cpu_ms += best.worker_cpu_ms;
        sum.worker_wait_ms += best.worker_wait_ms;
        sum.worker_faults += best.worker_faults;
        sum.program_cpu_ms += best.program_cpu_ms;
    }
    const double n = double(pictures.size());
    std::printf("| path | ms/picture | CPU ms | minor faults | waiting for a core, ms | "
                "exchange CPU in this thread, ms |\n|---|---|---|---|---|---|\n");
    std::printf("| in process | %.3f | %.3f | %.1f | | |\n", sum.own_ms / n, sum.own_cpu_ms / n,
                sum.own_faults / n);
    std::printf("| through the worker | %.3f (%.2fx) | %.3f | %.1f | %.3f | %.3f |\n",
                sum.worker_ms / n, sum.worker_ms / sum.own_ms, sum.worker_cpu_ms / n,
                sum.worker_faults / n, sum.worker_wait_ms / n, sum.program_cpu_ms / n);
    std::printf("| worker less in process | %+.3f | %+.3f | %+.1f | | |\n",
                (sum.worker_ms - sum.own_ms) / n, (sum.worker_cpu_ms - sum.own_cpu_ms) / n,
                (sum.worker_faults - sum.own_faults) / n);
    return 0;
}

// A new worker for each check: what its first picture costs beyond its second.
int fresh(int count, const std::vector<QByteArray>& pictures) {
    double first_ms = 0, second_ms = 0, first_faults = 0, second_faults = 0;
    double before_mb = 0, after_mb = 0;
    for (int i = 0; i < count; ++i) {
        const QByteArray& picture = pictures[static_cast<std::size_t>(i) % pictures.size()];
        Check_workers pool = new_pool();
        pool.check(QByteArray("no picture")); // started and loaded, no picture seen yet
        const long long worker = pool.idle_ids().at(0);
        before_mb += anonymous_mb(worker);
        const Counts w0 = counts_of(worker);
        const long long t0 = now_ns();
        pool.check(picture);
        const long long t1 = now_ns();
        const Counts w1 = counts_of(worker);
        pool.check(picture);
        const long long t2 = now_ns();
        const Counts w2 = counts_of(worker);
        after_mb += anonymous_mb(worker);
        first_ms += (t1 - t0) / 1e6;
        second_ms += (t2 - t1) / 1e6;
        first_faults += double(w1.faults - w0.faults);
        second_faults += double(w2.faults - w1.faults);
    }
    std::printf("| a new worker | ms | worker's minor faults | its anonymous memory after, MB |\n"
                "|---|---|---|---|\n");
    std::printf("| started, no picture yet | | | %.2f |\n", before_mb / count);
    std::printf("| first picture | %.3f | %.0f | |\n| second picture | %.3f | %.0f | %.2f |\n",
                first_ms / count, first_faults / count, second_ms / count, second_faults / count,
                after_mb / count);
    return 0;
}

// Bytes the worker finds no picture in: the exchange alone, by size.
int exchange() {
    Check_workers pool = new_pool();
    std::printf("| bytes | median ms | CPU ms, this thread | CPU ms, worker | worker's faults |\n"
                "|---|---|---|---|---|\n");
    constexpr int rounds = 200;
    for (const int size : {16, 20 << 10, 40 << 10, 200 << 10, 1200 << 10, 4 << 20}) {
        const QByteArray bytes(size, 'x');
        pool.check(bytes);
        const long long worker = pool.idle_ids().at(0);
        std::vector<double> ms;
        long long cpu = 0;
        const Counts w0 = counts_of(worker);
        for (int i = 0; i < rounds; ++i) {
            const long long c0 = thread_cpu_ns(), t0 = now_ns();
            pool.check(bytes);
            ms.push_back((now_ns() - t0) / 1e6);
            cpu += thread_cpu_ns() - c0;
        }
        const Counts w1 = counts_of(worker);
        std::sort(ms.begin(), ms.end());
        std::printf("| %d | %.3f | %.3f | %.3f | %.1f |\n", size, ms[ms.size() / 2],
                    cpu / 1e6 / rounds, (w1.run_ns - w0.run_ns) / 1e6 / rounds,
                    double(w1.faults - w0.faults) / rounds);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "exchange")
        return exchange();
    const std::vector<QByteArray> pictures = pictures_in(argc, argv, 3);
    if ((mode != "split" && mode != "fresh") || pictures.empty()) {
        std::fprintf(stderr, "usage: %s split ROUNDS FILE... | fresh COUNT FILE... | exchange\n",
                     argv[0]);
        return 2;
    }
    const int number = std::max(1, std::atoi(argv[2]));
    return mode == "split" ? split(number, pictures) : fresh(number, pictures);
}
