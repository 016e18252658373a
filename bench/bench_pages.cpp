// Page reading: every pattern over pages of the site's real size, against Python's re with
// the same expressions, and over hostile 5 MB pages.
//   bench_pages WORK_DIR SCRIPT_DIR   the tables (Python times its side in batches on
//                                     request: the two sides take turns)
//   bench_pages --serve WORK_DIR      writes the pages, says "ready", then times batches as
//                                     Python's side does: "<case>\t<rounds>" in, "<ms>" out
#include "bench_clock.h"
#include "charset_decoding.h"
#include "page_patterns.h"
#include "site_pages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <functional>

using namespace lumotra;
using namespace lumotra::test;

namespace {

// The thread page's picture markup and the picture pattern both take this address, and the hostile
// picture opening further down spells the same host out. The three have to agree, or the picture
// rows time a search that finds nothing to start on.
const QString pics = QStringLiteral("http://tiebapic.baidu.com");

// The file closes as f leaves scope, so the bytes are flushed by the time this returns. The Python
// side starts, and "ready" is printed, after these calls.
void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
}

using bench::thread_cpu_ms;

// Gives the mean of one round. The clock is read once on each side of the whole loop, so its own
// cost and coarseness are spread over the rounds. rounds must be at least 1, as it is the divisor,
// and work must do its job on the calling thread to be counted.
double time_ms(const std::function<void()>& work, int rounds) {
    const double start = thread_cpu_ms();
    for (int i = 0; i < rounds; ++i)
        work();
    return (thread_cpu_ms() - start) / rounds;
}

// A side's batches: the best says what the code can do, the median how steady it was. A busy
// moment of the machine slows a batch; it never speeds one up.
struct Batches {
    QList<double> ms;
    // Needs at least one batch, since the smallest element of an empty list cannot be read.
    double best() const { return *std::min_element(ms.begin(), ms.end()); }
    double median() const {
        // Sorts a copy, which leaves the batches in the order they were taken.
        QList<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        // With an odd count this is the true middle: index 5 of 11 batches, index 3 of 7. An even
        // count would give the upper of the two middle values.
        return sorted[sorted.size() / 2];
    }
};

// Python's re over the same pages, in a process that times one batch a request.
class Python_side {
public:
    // The script gets the work folder as its one argument, so the pages must be written there
    // before this object is made.
    Python_side(const QString& script, const QString& work) {
        process_.start(QStringLiteral("/usr/bin/python3"), {script, work});
        process_.waitForStarted(-1);
    }
    ~Python_side() {
        // End of input is what tells a process that serves requests to finish. It has to come
        // before the wait, which has no time limit.
        process_.closeWriteChannel();
        process_.waitForFinished(-1);
    }
    // One request line out, one reply line back, strictly in turn. The name is the key the script
    // looks the case up by, so both sides must spell it alike.
    double batch_ms(const char* name, int rounds) {
        process_.write(QByteArray(name) + '\t' + QByteArray::number(rounds) + '\n');
        // A reply may arrive in pieces, so this waits for a whole line. The wait has no time limit
        // and fails when the process has ended; -1 then stands for no answer, as no real time is
        // negative.
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(-1))
                return -1;
        }
        return process_.readLine().trimmed().toDouble();
    }

private:
    QProcess process_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const bool serving = QByteArray(argv[1]) == "--serve";
    // Serving shifts the arguments by one: the work folder is the second there and the first
    // otherwise, where the second is the script folder.
    const QString work = QString::fromLocal8Bit(argv[serving ? 2 : 1]);
    QDir().mkpath(work);
    QList<List_entry> entries;
    // The thread numbers start at 9000000000, beyond 32 bits, hence the LL.
    for (int i = 0; i < 50; ++i)
        entries.append(
            {QStringLiteral("/p/%1").arg(9000000000LL + i), QStringLiteral("帖子%1").arg(i)});
    QList<Floor> floors;
    // The remainder keeps the day within 1 to 28, a valid date in any month: floor 27 gets day 28
    // and floor 28 starts again at day 1.
    for (int i = 0; i < 30; ++i)
        floors.append({QStringLiteral("2026-12-%1 10:21").arg(1 + i % 28),
                       QStringLiteral("第%1楼<br>").arg(i) +
                           picture_markup(pics, picture_sign(QString::number(i)))});
    QList<Result_entry> results;
    // Each arg call fills every place of its number, so the post number lands in both the query
    // and the anchor: i = 3 gives /p/7003?pid=103&amp;cid=0#103.
    for (int i = 0; i < 10; ++i)
        results.append({QStringLiteral("/p/%1?pid=%2&amp;cid=0#%2").arg(7000 + i).arg(100 + i),
                        QStringLiteral("群%1").arg(i), QStringLiteral("2026-12-14 13:57")});
    const QByteArray list = list_page(QStringLiteral("手机"), entries, true);
    const QByteArray thread = thread_page(QStringLiteral("群"), floors);
    const QByteArray search = results_page(QStringLiteral("微信群"), results);
    write(work + QStringLiteral("/list.html"), list);
    write(work + QStringLiteral("/thread.html"), thread);
    write(work + QStringLiteral("/results.html"), search);

    // Decoding is done once, ahead of all timing, so the cases measure the patterns alone. The
    // page texts stay named locals because the views taken from them are used until the end of
    // main.
    const Page_text list_page_text = decode_page(list, QStringLiteral("text/html; charset=UTF-8"));
    const Page_text thread_page_text =
        decode_page(thread, QStringLiteral("text/html; charset=UTF-8"));
    const Page_text results_page_text =
        decode_page(search, QStringLiteral("text/html; charset=GBK"));
    const Text_view list_text = list_page_text.view();
    const Text_view thread_text = thread_page_text.view();
    const Text_view results_text = results_page_text.view();
    Page_reader reader;
    const Picture_pattern picture(pics);
    // The cases for a single entry, tail or block run on the first piece the page-wide pattern
    // finds. An empty list would give a default view here instead of failing.
    const Text_view block = content_blocks(reader, thread_text).value(0);
    const Text_view fragment = list_entries(reader, list_text).value(0);
    const Text_view tail = tail_fragments(reader, thread_text).value(0);

    struct Case {
        const char* name;
        std::function<void()> run;
    };
    // The lambdas hold references to the locals above, which must outlive this list. Building and
    // dropping each result happens inside the call, so it is part of the time.
    const QList<Case> cases = {
        {"list entry (list page)", [&] { (void)list_entries(reader, list_text); }},
        {"entry link (entry)", [&] { (void)entry_link(reader, fragment); }},
        {"tail info + post list (thread)", [&] { (void)tail_fragments(reader, thread_text); }},
        {"date (tail fragment)", [&] { (void)first_date(reader, tail); }},
        {"content forms 1+2 (thread)", [&] { (void)content_blocks(reader, thread_text); }},
        {"content loose (thread)", [&] { (void)first_loose_content_block(reader, thread_text); }},
        {"search result (results page)", [&] { (void)search_results(reader, results_text); }},
        {"picture (content block)", [&] { (void)picture.signs(reader, block); }},
    };
    if (serving) {
        std::printf("ready\n");
        // Output to a pipe is held back in a buffer, and a driver waiting for this line would wait
        // forever without the flush.
        std::fflush(stdout);
        char line[256];
        while (std::fgets(line, sizeof line, stdin)) {
            const QList<QByteArray> fields = QByteArray(line).trimmed().split('\t');
            const Case* found = nullptr;
            for (const Case& c : cases)
                if (fields.value(0) == c.name)
                    found = &c;
            // A count that is no number reads as 0 and is raised to 1, which keeps the division in
            // time_ms valid.
            if (found && fields.size() == 2)
                std::printf("%.6f\n", time_ms(found->run, qMax(1, fields[1].toInt())));
            else
                std::printf("error\n");
            // Every request line gets one flushed answer, "error" included, so the driver stays in
            // step.
            std::fflush(stdout);
        }
        return 0;
    }
    // The two sides in turn, batch by batch and case by case, so that a busy moment of the
    // machine falls on both alike.
    constexpr int batches = 11, our_rounds = 100, their_rounds = 10;
    Python_side python(QString::fromLocal8Bit(argv[2]) + QStringLiteral("/patterns_re.py"), work);
    QList<Batches> mine(cases.size()), theirs(cases.size());
    for (int b = 0; b < batches; ++b) {
        for (qsizetype i = 0; i < cases.size(); ++i) {
            mine[i].ms.append(time_ms(cases[i].run, our_rounds));
            theirs[i].ms.append(python.batch_ms(cases[i].name, their_rounds));
        }
    }
    std::printf("CPU time of the reading thread, best of %d interleaved batches each (median in "
                "brackets).\n\n",
                batches);
    std::printf("| pattern (page) | lumotra ms | Python re ms | speed-up | at least 3x |\n"
                "|---|---|---|---|---|\n");
    for (qsizetype i = 0; i < cases.size(); ++i) {
        // Above 1 means this side is faster: 0.30 ms against 0.06 ms is 5.0x. Only this ratio of
        // the bests decides the last column; the ratio of medians is just shown.
        const double speed_up = theirs[i].best() / mine[i].best();
        std::printf("| %s | %.4f (%.4f) | %.4f (%.4f) | %.1fx (%.1fx) | %s |\n", cases[i].name,
                    mine[i].best(), mine[i].median(), theirs[i].best(), theirs[i].median(),
                    speed_up, theirs[i].median() / mine[i].median(), speed_up >= 3 ? "yes" : "NO");
    }

    // Hostile pages: 5 MB of openings that never close.
    struct Hostile {
        const char* name;
        QString opening;
        std::function<void(Text_view)> run;
    };
    // Each opening is cut off before its pattern can complete, so the repeated text offers a new
    // place to start at every copy and no end to any of them.
    const QList<Hostile> hostile = {
        {"list entry", QStringLiteral("<div class=\"threadlist_title pull_left j_th_tit \">"),
         [&](Text_view p) { (void)list_entries(reader, p); }},
        {"entry link", QStringLiteral("href=\""),
         [&](Text_view p) { (void)entry_link(reader, p); }},
        {"tail info + post list",
         QStringLiteral("<div class=\"post-tail-wrap\"><span class=\"tail-info\"><div "
                        "class=\"p_postlist\" id=\"j_p_postlist\">"),
         [&](Text_view p) { (void)tail_fragments(reader, p); }},
        {"date", QStringLiteral("1234-1234-"), [&](Text_view p) { (void)first_date(reader, p); }},
        {"content forms",
         QStringLiteral("<div id=\"post_content_1\" class=\"d_post_content j_d_post_content "),
         [&](Text_view p) { (void)content_blocks(reader, p); }},
        {"content loose",
         QStringLiteral("<div id=\"post_content_1\" class=\"d_post_content j_d_post_"),
         [&](Text_view p) { (void)first_loose_content_block(reader, p); }},
        {"search result",
         QStringLiteral("<div class=\"s_post\"><span class=\"p_title\"><a href=\"/p/1\" "
                        "class=\"bluelink\"<font class=\"p_green p_date\">"),
         [&](Text_view p) { (void)search_results(reader, p); }},
        {"picture", QStringLiteral("http://tiebapic.baidu.com/forum/w%3D580/sign=ab"),
         [&](Text_view p) { (void)picture.signs(reader, p); }},
    };
    std::printf("\n| hostile 5 MB page | lumotra ms, best of 7 (median) | under 100 ms |\n"
                "|---|---|---|\n");
    for (const Hostile& h : hostile) {
        QString page;
        // The extra 200 characters hold what the last copy adds past the mark, so the text never
        // moves while it grows. The six characters of the entry link opening go in 873814 times
        // and end 4 past it.
        page.reserve(5 * 1024 * 1024 + 200);
        while (page.size() < 5 * 1024 * 1024)
            page += h.opening;
        // Built here, the page counts as text of unknown origin: its check is timed too.
        Batches runs;
        // One round a batch, so best and median are taken over seven single passes.
        for (int r = 0; r < 7; ++r)
            runs.ms.append(time_ms([&] { h.run(Text_view::checked(page)); }, 1));
        std::printf("| %s | %.1f (%.1f) | %s |\n", h.name, runs.best(), runs.median(),
                    runs.best() < 100 ? "yes" : "NO");
    }
    return 0;
}
