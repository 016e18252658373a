// Page reading: every pattern over pages of the site's real size, against Python's re with
// the same expressions, and over hostile 5 MB pages. bench_pages WORK_DIR SCRIPT_DIR
#include "page_patterns.h"
#include "page_text.h"
#include "site_pages.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <cstdio>
#include <functional>

using namespace lumotra;
using namespace lumotra::test;

namespace {

const QString pics = QStringLiteral("http://tiebapic.baidu.com");

void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
}

double time_ms(const std::function<void()>& work, int rounds) {
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < rounds; ++i)
        work();
    return t.nsecsElapsed() / 1e6 / rounds;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString work = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(work);
    QList<List_entry> entries;
    for (int i = 0; i < 50; ++i)
        entries.append(
            {QStringLiteral("/p/%1").arg(9000000000LL + i), QStringLiteral("帖子%1").arg(i)});
    QList<Floor> floors;
    for (int i = 0; i < 30; ++i)
        floors.append({QStringLiteral("2026-12-%1 10:21").arg(1 + i % 28),
                       QStringLiteral("第%1楼<br>").arg(i) +
                           picture_markup(pics, picture_sign(QString::number(i)))});
    QList<Result_entry> results;
    for (int i = 0; i < 10; ++i)
        results.append({QStringLiteral("/p/%1?pid=%2&amp;cid=0#%2").arg(7000 + i).arg(100 + i),
                        QStringLiteral("群%1").arg(i), QStringLiteral("2026-12-14 13:57")});
    const QByteArray list = list_page(QStringLiteral("手机"), entries, true);
    const QByteArray thread = thread_page(QStringLiteral("群"), floors);
    const QByteArray search = results_page(QStringLiteral("微信群"), results);
    write(work + QStringLiteral("/list.html"), list);
    write(work + QStringLiteral("/thread.html"), thread);
    write(work + QStringLiteral("/results.html"), search);

    const QString list_text = decode_page(list, QStringLiteral("text/html; charset=UTF-8"));
    const QString thread_text = decode_page(thread, QStringLiteral("text/html; charset=UTF-8"));
    const QString results_text = decode_page(search, QStringLiteral("text/html; charset=GBK"));
    const QRegularExpression picture = picture_pattern(pics);
    const QString block = content_blocks(thread_text).value(0);
    const QString fragment = list_entries(list_text).value(0);
    const QString tail = tail_fragments(thread_text).value(0);

    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const QList<Case> cases = {
        {"list entry (list page)", [&] { (void)list_entries(list_text); }},
        {"entry link (entry)", [&] { (void)entry_link(fragment); }},
        {"tail info + post list (thread)", [&] { (void)tail_fragments(thread_text); }},
        {"date (tail fragment)", [&] { (void)first_date(tail); }},
        {"content forms 1+2 (thread)", [&] { (void)content_blocks(thread_text); }},
        {"content loose (thread)", [&] { (void)first_loose_content_block(thread_text); }},
        {"search result (results page)", [&] { (void)search_results(results_text); }},
        {"picture (content block)", [&] { (void)picture_signs(picture, block); }},
    };
    QList<double> mine;
    for (const Case& c : cases)
        mine.append(time_ms(c.run, 200));

    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"),
             {QString::fromLocal8Bit(argv[2]) + QStringLiteral("/patterns_re.py"), work});
    py.waitForFinished(-1);
    QMap<QString, double> theirs;
    for (const QByteArray& line : py.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split('\t');
        if (parts.size() == 2)
            theirs[QString::fromUtf8(parts[0])] = parts[1].toDouble();
    }
    std::printf("| pattern (page) | lumotra ms | Python re ms | speed-up |\n|---|---|---|---|\n");
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const double t = theirs.value(QString::fromLatin1(cases[i].name), -1);
        std::printf("| %s | %.4f | %.4f | %.1fx |\n", cases[i].name, mine[i], t, t / mine[i]);
    }

    // Hostile pages: 5 MB of openings that never close.
    struct Hostile {
        const char* name;
        QString opening;
        std::function<void(const QString&)> run;
    };
    const QList<Hostile> hostile = {
        {"list entry", QStringLiteral("<div class=\"threadlist_title pull_left j_th_tit \">"),
         [](const QString& p) { (void)list_entries(p); }},
        {"entry link", QStringLiteral("href=\""), [](const QString& p) { (void)entry_link(p); }},
        {"tail info + post list",
         QStringLiteral("<div class=\"post-tail-wrap\"><span class=\"tail-info\"><div "
                        "class=\"p_postlist\" id=\"j_p_postlist\">"),
         [](const QString& p) { (void)tail_fragments(p); }},
        {"date", QStringLiteral("1234-1234-"), [](const QString& p) { (void)first_date(p); }},
        {"content forms",
         QStringLiteral("<div id=\"post_content_1\" class=\"d_post_content j_d_post_content "),
         [](const QString& p) { (void)content_blocks(p); }},
        {"content loose",
         QStringLiteral("<div id=\"post_content_1\" class=\"d_post_content j_d_post_"),
         [](const QString& p) { (void)first_loose_content_block(p); }},
        {"search result",
         QStringLiteral("<div class=\"s_post\"><span class=\"p_title\"><a href=\"/p/1\" "
                        "class=\"bluelink\"<font class=\"p_green p_date\">"),
         [](const QString& p) { (void)search_results(p); }},
        {"picture", QStringLiteral("http://tiebapic.baidu.com/forum/w%3D580/sign=ab"),
         [&picture](const QString& p) { (void)picture_signs(picture, p); }},
    };
    std::printf("\n| hostile 5 MB page | lumotra ms | under 1 s |\n|---|---|---|\n");
    for (const Hostile& h : hostile) {
        QString page;
        page.reserve(5 * 1024 * 1024 + 200);
        while (page.size() < 5 * 1024 * 1024)
            page += h.opening;
        const double ms = time_ms([&] { h.run(page); }, 3);
        std::printf("| %s | %.1f | %s |\n", h.name, ms, ms < 1000 ? "yes" : "NO");
    }
    return 0;
}
