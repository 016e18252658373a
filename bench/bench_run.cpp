// Run overhead: one line against a loopback site with the real 5-second sleeps. Two list
// pages of 50 entries (each thread with one picture) and three results pages of 10.
#include "code_pictures.h"
#include "date_text.h"
#include "gn_function.h"
#include "http_client.h"
#include "loopback_site.h"
#include "picture_check.h"
#include "recording_log.h"
#include "site_pages.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <cstdio>

using namespace lumotra;
using namespace lumotra::test;
using namespace std::chrono_literals;

// Serves a small forum from memory, puts one forum run and then one keyword run through it, and
// prints how much time the program spent beyond its fixed sleeps. The routes and pictures must be
// in place before the runs start, since the runs fetch them. Both runs share one context and one
// log, and the log supplies the count of saved pictures.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    http_global_init();
    Loopback_site site;
    const QString pics = site.pictures().base();
    const QDate today = QDate::currentDate();
    const QString recent = date_text(today.addDays(-1)) + QStringLiteral(" 10:00");
    const QString old = date_text(today.addDays(-30)) + QStringLiteral(" 10:00");
    const QByteArray group =
        jpeg_bytes(forum_picture({qr_code("https://weixin.qq.com/g/RunRunRunRun_1")}));
    const QByteArray plain = jpeg_bytes(forum_picture({qr_code("https://example.com/")}));
    // Numbers match the thread ids served below: list pages use 0 to 99, results pages 1 to 3 use
    // 100 to 129. Even ones carry the group code, so 65 of the 130 do.
    for (int i = 0; i < 130; ++i)
        site.add_picture(picture_sign(QString::number(i)), i % 2 ? plain : group);
    site.forum().route("/f", [](const Served_request& req) {
        // Here pn is an entry offset; in the search route below it is a page number counted from
        // 1.
        const int base = req.param("pn") == "0" ? 0 : 50;
        QList<List_entry> entries;
        for (int i = 0; i < 50; ++i)
            entries.append({QStringLiteral("/p/%1").arg(base + i), QStringLiteral("帖")});
        Reply r;
        r.body = list_page(QStringLiteral("群"), entries, true);
        return r;
    });
    site.forum().route_prefix("/p/", [pics, recent](const Served_request& req) {
        // Drops "/p/", so "/p/107" gives "107", the number its picture was registered under.
        const QString id = QString::fromStdString(req.path.substr(3));
        Reply r;
        r.body =
            thread_page(QStringLiteral("帖"), {{recent, picture_markup(pics, picture_sign(id))},
                                               {recent, QStringLiteral("顶")}});
        return r;
    });
    site.forum().route("/f/search/res", [recent, old](const Served_request& req) {
        const int page = std::stoi(req.param("pn"));
        // Page 3 ends at 100 + 20 + 9 = 129. Later pages carry the date 30 days back, well outside
        // the 7 passed to the runs.
        QList<Result_entry> results;
        for (int i = 0; i < 10; ++i)
            results.append({QStringLiteral("/p/%1").arg(100 + (page - 1) * 10 + i),
                            QStringLiteral("群"), page <= 3 ? recent : old});
        Reply r;
        r.content_type = "text/html; charset=GBK";
        r.body = results_page(QStringLiteral("群"), results);
        return r;
    });

    const Context ctx = make_context(site.settings(), std::make_shared<System_clock>());
    auto log = std::make_shared<Recording_log>();
    QElapsedTimer timer;
    timer.start();
    const bool forum_ok = ba_content(ctx, QStringLiteral("群"), log, date_text(today), 7).ok();
    const bool keyword_ok = key_word(ctx, QStringLiteral("群"), 7, log).ok();
    // Workers may outlive the two calls, so the clock is read only once they are idle.
    const bool idle = ctx->workers->wait_idle(120s);
    const double wall = timer.elapsed() / 1000.0;
    // Kept by hand: 10 + 6 = 16 sleeps of 5 s, 80 s in all. Changing the page counts or the
    // program's sleeps means changing this too, or the overhead comes out wrong.
    const double sleeps = (2 * 5 + 3 * 2) * 5.0;
    std::printf("| run | workers | pictures saved | wall s | mandated sleeps s | above sleeps s | "
                "target <= 2 s |\n"
                "|---|---|---|---|---|---|---|\n");
    std::printf(
        "| 2 list pages x 50 + 3 results pages x 10 | %ld | %d | %.2f | %.0f | %.2f | %s |\n",
        ctx->workers->started(), static_cast<int>(log->lines().filter(group_code_found).size()),
        wall, sleeps, wall - sleeps,
        forum_ok && keyword_ok && idle && wall - sleeps <= 2 ? "met" : "MISSED");
    return 0;
}
