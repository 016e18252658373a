// The window under load: 10,000 log lines from 50 threads while a run goes on; the UI event
// loop's latency, and whether the log pane kept every line in order.
#include "code_pictures.h"
#include "http_client.h"
#include "loopback_site.h"
#include "site_pages.h"
#include "tk_app.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

using namespace lumotra;
using namespace lumotra::test;

// Starts a real run in the window, floods its log pane from many threads, and measures from inside
// the event loop how late a short timer fires. The same timer answers message boxes and ends the
// loop once the pane shows all the loggers' lines. The pane's text is then read back to check
// count and order, and one table row gives the verdict.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    http_global_init();
    Loopback_site site;
    site.forum().route("/f", [](const Served_request&) {
        QList<List_entry> entries;
        for (int i = 0; i < 50; ++i)
            entries.append({QStringLiteral("/p/%1").arg(i), QStringLiteral("帖")});
        Reply r;
        r.body = list_page(QStringLiteral("群"), entries, true);
        return r;
    });
    gui_Window window(site.context(QDate::currentDate()));
    window.build_window();
    window.root->show();
    window.text1->setPlainText(QStringLiteral("群"));
    window.Button1->click(); // a run against the loopback site goes on meanwhile

    constexpr int threads = 50, per_thread = 200;
    std::vector<std::thread> loggers;
    // Static, so the logger threads can use it without capturing it.
    static std::atomic<int> loggers_done{0};
    auto pane = window.bridge();
    QElapsedTimer clock;
    clock.start();
    for (int t = 0; t < threads; ++t)
        loggers.emplace_back([pane, t] {
            // 50 threads at once, each a line every 5 ms: 10,000 lines within about a second.
            for (int i = 0; i < per_thread; ++i) {
                pane->log(QStringLiteral("logger %1 line %2").arg(t).arg(i));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ++loggers_done;
        });

    QList<double> late_ms;
    qint64 last = clock.nsecsElapsed();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        const qint64 now = clock.nsecsElapsed();
        // The gap between ticks less the 5 ms interval: a 12 ms gap counts as 7 ms late, and an
        // early tick as 0. Work done in this handler falls into the next gap.
        late_ms.append(std::max(0.0, (now - last) / 1e6 - 5.0));
        last = now;
        // Notices the run raises are answered, as a user would.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->accept();
        // The cheap test comes first, so the whole text is not copied and searched on each tick
        // while the loggers write. Lines may still be on their way when the last logger ends,
        // hence the count as well.
        if (loggers_done == threads &&
            window.text2->toPlainText().count(QStringLiteral("logger ")) >= threads * per_thread)
            app.quit();
    });
    tick.start(5);
    // If lines go missing the count is never reached; this ends the loop anyway, and the row says
    // MISSED.
    QTimer::singleShot(60000, &app, [&] { app.quit(); });
    app.exec();
    const double seconds = clock.elapsed() / 1000.0;
    for (std::thread& t : loggers)
        t.join();

    // Newest first: reading bottom-up, each logger's lines must come 0, 1, 2, ...
    const QStringList lines = window.text2->toPlainText().split(QLatin1Char('\n'));
    // The line number expected next from each logger. Order between different loggers is not
    // checked.
    QList<int> next(threads, 0);
    int mine = 0;
    bool ordered = true;
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        // The run's own messages share the pane and are passed over.
        if (!it->startsWith(QStringLiteral("logger ")))
            continue;
        const QStringList parts = it->split(QLatin1Char(' '));
        const int t = parts[1].toInt(), i = parts[3].toInt();
        ordered = ordered && next[t] == i;
        // Going on from the number seen keeps the count useful after a gap: 0, 1, 3 clears ordered
        // at 3, then expects 4.
        next[t] = i + 1;
        ++mine;
    }
    std::sort(late_ms.begin(), late_ms.end());
    // Needs the sorted list. With 201 samples, 0.5 picks index 100 and 0.99 index 198; with none
    // it gives -1.
    auto pct = [&](double p) {
        return late_ms.isEmpty() ? -1 : late_ms[static_cast<qsizetype>(p * (late_ms.size() - 1))];
    };
    std::printf("| window under load | lines kept | in order | seconds | loop latency p50 ms | p99 "
                "ms | samples | target p99 < 100 ms |\n"
                "|---|---|---|---|---|---|---|---|\n");
    std::printf("| 10,000 lines from 50 threads during a run | %d/%d | %s | %.2f | %.1f | %.1f | "
                "%lld | %s |\n",
                mine, threads * per_thread, ordered ? "yes" : "NO", seconds, pct(0.5), pct(0.99),
                static_cast<long long>(late_ms.size()),
                pct(0.99) < 100 && ordered && mine == threads * per_thread ? "met" : "MISSED");
    // _Exit flushes no streams and runs no destructors, so the row is written out first; the
    // window and a run still going are not torn down.
    std::fflush(stdout);
    std::_Exit(0);
}
