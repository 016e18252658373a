// Scale: 2,000 workers at once against a site (another process) whose thread pages answer
// after 10 s, all in the same second (same) or spread over 10 s with pictures that take 1.8 s
// each (spread); peak memory and threads of this process. One scenario per process, so that
// each peak is its own:  bench_scale BENCH_SITE [same|spread]
// The pictures are checked in picture workers, processes of their own whose memory this
// process's peak leaves out: their count and private memory at the end stand beside it, and
// count against the target with it.
#include "check_workers.h"
#include "detached_worker.h"
#include "gn_function.h"
#include "http_client.h"
#include "process_memory.h"
#include "recording_log.h"
#include "site_process.h"
#include "test_files.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace lumotra;
using namespace std::chrono_literals;

namespace {

long status_field(const char* name) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(static_cast<qsizetype>(std::strlen(name)))
                .trimmed()
                .split(' ')
                .first()
                .toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    http_global_init();
    QProcess site;
    const bool spread = argc > 2 && std::string(argv[2]) == "spread";
    site.start(QString::fromLocal8Bit(argv[1]),
               {spread ? QStringLiteral("spread") : QStringLiteral("same")});
    Settings settings = built_in_settings();
    if (!bench::take_site(site, 30000, settings))
        return 1;
    settings.picture_worker = test::built_picture_worker();
    const Context ctx = make_context(settings, std::make_shared<System_clock>());
    auto log = std::make_shared<test::Recording_log>();

    const long rss_before = status_field("VmRSS:");
    std::atomic<long> peak_threads{0};
    std::atomic<bool> done{false};
    std::atomic<long> waiting_rss_kb{0};
    QElapsedTimer since_start;
    since_start.start();
    std::thread sampler([&] {
        while (!done) {
            peak_threads = std::max(peak_threads.load(), status_field("Threads:"));
            // At 7 s every worker is connected and waiting for its page: the cost of waiting.
            if (waiting_rss_kb == 0 && since_start.elapsed() > 7000)
                waiting_rss_kb = status_field("VmRSS:");
            std::this_thread::sleep_for(100ms);
        }
    });
    QElapsedTimer timer;
    timer.start();
    int refused = 0;
    for (int i = 0; i < 2000; ++i) {
        const Page_text entry = Page_text::checked(
            QStringLiteral("<a rel=\"noreferrer\" href=\"/p/%1\" title=\"t\">t</a>").arg(i));
        if (!start_detached_worker(ctx, [ctx, entry, log] {
                Post_cai(ctx, entry, log, QStringLiteral("2026-12-16"), 7);
            }))
            ++refused;
    }
    const bool idle = ctx->workers->wait_idle(120s);
    done = true;
    sampler.join();
    const long peak_rss_kb = status_field("VmHWM:");
    const std::vector<long long> pictures =
        shared_check_workers(settings.picture_worker, settings.picture_check_limit).idle_ids();
    double pictures_private_mb = 0;
    for (const long long id : pictures)
        pictures_private_mb += test::memory_of_process(id).private_bytes / 1048576.0;
    const long target_mb = spread ? 400 : 600;
    if (!spread)
        std::printf(
            "| scale | workers | refused | all done | wall s | peak RSS MB | RSS before MB | "
            "RSS while all wait MB | peak threads | picture workers (private MB) | target |\n"
            "|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::printf("| 2000 workers, %s | %ld | %d | %s | %.1f | %.1f | %.1f | %.1f | %ld | %zu "
                "(%.1f) | < %ld MB %s |\n",
                spread ? "pages spread over 10 s, pictures 1.8 s" : "pages all after 10 s",
                ctx->workers->started(), refused, idle ? "yes" : "NO", timer.elapsed() / 1000.0,
                peak_rss_kb / 1024.0, rss_before / 1024.0, waiting_rss_kb / 1024.0,
                peak_threads.load(), pictures.size(), pictures_private_mb, target_mb,
                // The workers' private memory counts against the target with the peak.
                peak_rss_kb / 1024.0 + pictures_private_mb < target_mb ? "met" : "MISSED");
    site.closeWriteChannel();
    site.waitForFinished(5000);
    std::fflush(stdout);
    std::_Exit(0);
}
