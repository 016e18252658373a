// The log pane's memory: N lines of a run's shapes (thread addresses, picture addresses, saved
// pictures) written into the real window's pane through its bridge and drawn as a run's lines
// are, a thread's worth at a time. No network. Prints the program's memory before and after, and
// per line.
//   bench_log_pane [N ...]        (10,000, 50,000 and 200,000 by default)
// Each N and each way of keeping the pane runs in a fresh process of its own (this program
// started again with --one N WAY), so that one measurement does not carry into the next:
//   shipped   the pane as the window makes it
//   undo      the same with the document's undo history on, as a QPlainTextEdit has it by
//             default (the pane once had it)
//   threads   the shipped pane, each thread's lines logged from a thread of their own that then
//             ends, as a run's workers log them
//   bursts    the shipped pane, fifty threads' lines at a time, as a run's bursts of workers
//             log them, the pane drawn once a burst
#include "collect_context.h"
#include "picture_check.h"
#include "process_memory.h"
#include "settings.h"
#include "tk_app.h"
#include "window_bridge.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTextDocument>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

using namespace lumotra;

namespace {

// The run's lines, in about a run's proportions: a thread's address, three picture addresses,
// and a saved picture for every tenth thread.
QString line_of(const Settings& settings, int i) {
    const int thread = i / 4;
    if (i % 4 == 0)
        return settings.forum_base + QStringLiteral("/p/%1").arg(8'000'000'000LL + thread * 7919);
    const QByteArray seed = QByteArray::number(i);
    const QString sign = QString::fromLatin1(seed.toHex().leftJustified(32, 'a')) +
                         QLatin1Char('/') +
                         QString::fromLatin1(seed.toHex().leftJustified(40, 'b'));
    if (i % 4 == 3 && thread % 10 == 0)
        return group_code_found + QStringLiteral("2026-12-%1-%2.jpg")
                                      .arg(1 + thread % 28)
                                      .arg(1'000'000'000'000'000LL + i * 7919LL);
    return picture_address(settings.picture_base, sign);
}

struct Memory {
    double resident_mb = 0, private_mb = 0, heap_mb = 0;
};

Memory memory_now() {
    const test::Process_memory own = test::memory_of_process(QCoreApplication::applicationPid());
    return {own.resident_bytes / 1048576.0, own.private_bytes / 1048576.0,
            test::heap_in_use() / 1048576.0};
}

int measure_one(int count, const QString& way) {
    const Settings settings = built_in_settings(); // only for the lines' shapes: nothing is sent
    gui_Window window(make_context(settings, std::make_shared<System_clock>()));
    window.build_window();
    window.root->show();
    if (way == QStringLiteral("undo"))
        window.text2->document()->setUndoRedoEnabled(true);
    QApplication::processEvents();
    const Memory before = memory_now();
    QElapsedTimer clock;
    clock.start();
    // A run's lines come a thread's worth at a time, and the pane is drawn in between: every
    // line is at the top, in view, once.
    const std::shared_ptr<Window_bridge> pane = window.bridge();
    constexpr int per_thread = 4;
    const int per_drawing = way == QStringLiteral("bursts") ? 50 * per_thread : per_thread;
    for (int i = 0; i < count; i += per_thread) {
        const auto log_thread = [&, i] {
            for (int j = i; j < std::min(count, i + per_thread); ++j)
                pane->log(line_of(settings, j));
        };
        if (way == QStringLiteral("threads"))
            std::thread(log_thread).join();
        else
            log_thread();
        if ((i + per_thread) % per_drawing != 0)
            continue;
        QApplication::processEvents(); // the bridge's queued flush
        window.text2->viewport()->repaint();
    }
    QApplication::processEvents();
    const double seconds = clock.elapsed() / 1000.0;
    const Memory after = memory_now();
    const auto per_line = [count](double mb) { return mb * 1048576.0 / count; };
    std::printf("| %d | %s | %.1f | %.1f | %.0f | %.1f | %.1f | %.0f | %.1f | %.0f | %.1f |\n",
                count, qPrintable(way), before.resident_mb, after.resident_mb,
                per_line(after.resident_mb - before.resident_mb), before.private_mb,
                after.private_mb, per_line(after.private_mb - before.private_mb),
                after.heap_mb - before.heap_mb, per_line(after.heap_mb - before.heap_mb), seconds);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QStringLiteral("--one"))
        return measure_one(args[2].toInt(), args[3]);
    QList<int> counts;
    for (int i = 1; i < args.size(); ++i)
        counts.append(args[i].toInt());
    if (counts.isEmpty())
        counts = {10'000, 50'000, 200'000};
    std::printf("| lines | pane | resident before MB | after MB | bytes a line | private before MB "
                "| after MB | bytes a line | heap growth MB | bytes a line | seconds |\n"
                "|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    for (const int count : counts) {
        for (const char* way : {"shipped", "undo", "threads", "bursts"}) {
            QProcess one;
            one.setProcessChannelMode(QProcess::ForwardedChannels);
            one.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--one"), QString::number(count), QLatin1String(way)});
            one.waitForFinished(-1);
        }
    }
    return 0;
}
