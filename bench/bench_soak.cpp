// A long run's memory: FORUMS forums in a row (thirty by default) typed into the real window and
// started with its button, against bench_soak_site on loopback, with each pacing second of the
// run shortened to SLEEP_MS milliseconds (100 by default). The program's memory is sampled twice
// a second: before the run, its peak, its end once every worker is done, and its creep, from the
// mean of the run's second quarter to that of its last. Each way runs in a fresh process:
//   pane         the run as the window makes it, every line into the log pane
//   silent       the same run with the log pane gone, so that no line is kept
//   no-pictures  the same requests with the pane, but every picture answers 404: nothing is read
//   unshown      the run as the window makes it, but the window never shown, so nothing is drawn
//   bench_soak BENCH_SOAK_SITE [FORUMS [SLEEP_MS [WAY ...]]]
// Resident and heap on Linux; the private bytes on Windows. The picture workers are processes
// of their own and are not counted.
#include "collect_context.h"
#include "http_client.h"
#include "process_memory.h"
#include "settings.h"
#include "site_process.h"
#include "test_files.h"
#include "tk_app.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace lumotra;

namespace {

// The calendar as it is, and each pacing second a short one.
class Short_sleeps final : public Clock {
public:
    explicit Short_sleeps(int ms_a_second) : ms_(ms_a_second) {}
    QDate today() const override { return QDate::currentDate(); }
    void sleep_seconds(int seconds) const override {
        std::this_thread::sleep_for(std::chrono::milliseconds(seconds * ms_));
    }

private:
    int ms_;
};

struct Sample {
    double seconds = 0, resident_mb = 0, private_mb = 0, heap_mb = 0;
};

Sample sample_now(const QElapsedTimer& since) {
    const test::Process_memory own = test::memory_of_process(QCoreApplication::applicationPid());
    return {since.elapsed() / 1000.0, own.resident_bytes / 1048576.0, own.private_bytes / 1048576.0,
            test::heap_in_use() / 1048576.0};
}

// The mean of each measure over the samples between two fractions of the run.
Sample mean_between(const QList<Sample>& run, double from, double to) {
    const double end = run.isEmpty() ? 0 : run.last().seconds;
    Sample sum;
    int n = 0;
    for (const Sample& s : run) {
        if (s.seconds < from * end || s.seconds > to * end)
            continue;
        sum.resident_mb += s.resident_mb;
        sum.private_mb += s.private_mb;
        sum.heap_mb += s.heap_mb;
        ++n;
    }
    if (n > 0) {
        sum.resident_mb /= n;
        sum.private_mb /= n;
        sum.heap_mb /= n;
    }
    return sum;
}

int saved_pictures() {
    int n = 0;
    QDirIterator it(QStringLiteral("img_ewm"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

int measure_one(const QString& site_program, int forums, int sleep_ms, const QString& way) {
    QProcess site;
    site.start(site_program, {QString::number(forums), way == QStringLiteral("no-pictures")
                                                           ? QStringLiteral("no-pictures")
                                                           : QStringLiteral("pictures")});
    Settings settings = built_in_settings();
    if (!bench::take_site(site, 120000, settings))
        return 1;
    settings.picture_worker = test::built_picture_worker();
    settings.group_link_prefix = QStringLiteral("https://weixin.qq.com/g/");
    QTemporaryDir work;
    QDir::setCurrent(work.path());

    http_global_init();
    gui_Window window(make_context(settings, std::make_shared<Short_sleeps>(sleep_ms)));
    window.build_window();
    if (way != QStringLiteral("unshown"))
        window.root->show();
    if (way == QStringLiteral("silent")) {
        // The bridge holds the pane weakly: with it gone, every line is dropped.
        delete window.text2;
        window.text2 = nullptr;
    }
    QStringList names;
    for (int i = 0; i < forums; ++i)
        names.append(QStringLiteral("群组%1").arg(i));
    window.text1->setPlainText(names.join(QLatin1Char('\n')));
    QApplication::processEvents();

    QElapsedTimer since;
    since.start();
    const Sample before = sample_now(since);
    QList<Sample> run;
    bool told_done = false;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        run.append(sample_now(since));
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            told_done = true;
            box->accept();
        }
        if (told_done && window.context()->workers->running() == 0)
            QCoreApplication::exit(0);
    });
    tick.start(500);
    window.Button1->click();
    QApplication::exec();
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents(); // the last lines into the pane
    const Sample end = sample_now(since);
    Sample peak;
    for (const Sample& s : run) {
        peak.resident_mb = std::max(peak.resident_mb, s.resident_mb);
        peak.private_mb = std::max(peak.private_mb, s.private_mb);
        peak.heap_mb = std::max(peak.heap_mb, s.heap_mb);
    }
    const Sample second = mean_between(run, 0.25, 0.5);
    const Sample last = mean_between(run, 0.75, 1.0);
    const int lines = window.text2 ? window.text2->document()->blockCount() - 1 : 0;
    std::printf("| %s | %d | %ld | %d | %d | %.0f | %.1f / %.1f / %.1f / %.1f | %.1f / %.1f / "
                "%.1f / %.1f | %.1f / %.1f |\n",
                qPrintable(way), forums, window.context()->workers->started(), saved_pictures(),
                lines, end.seconds, before.resident_mb, peak.resident_mb, end.resident_mb,
                last.resident_mb - second.resident_mb, before.private_mb, peak.private_mb,
                end.private_mb, last.private_mb - second.private_mb, end.heap_mb - before.heap_mb,
                last.heap_mb - second.heap_mb);
    std::fflush(stdout);
    site.closeWriteChannel();
    site.waitForFinished(5000);
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 6 && args[1] == QStringLiteral("--one"))
        return measure_one(args[2], args[3].toInt(), args[4].toInt(), args[5]);
    if (args.size() < 2)
        return 2;
    const QString forums = args.size() > 2 ? args[2] : QStringLiteral("30");
    const QString sleep_ms = args.size() > 3 ? args[3] : QStringLiteral("100");
    QStringList ways = args.mid(4);
    if (ways.isEmpty())
        ways = {QStringLiteral("pane"), QStringLiteral("silent"), QStringLiteral("no-pictures")};
    std::printf("| run | forums | workers | pictures saved | lines in the pane | wall s | resident "
                "MB: before / peak / end / creep | private MB: before / peak / end / creep | "
                "heap MB: growth / creep |\n|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    for (const QString& way : ways) {
        QProcess one;
        one.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        one.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--one"), args[1], forums, sleep_ms, way});
        one.waitForFinished(-1);
    }
    return 0;
}
