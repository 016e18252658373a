// The site of a long run, in a process of its own so that its memory is not counted against
// the program's: any number of forums, each with two list pages of 50 threads and two results
// pages (10 threads within the day window, then 10 older). Every thread's first post holds
// three pictures, the first of them a group code in every third thread.
//   bench_soak_site FORUMS [pictures|no-pictures]
// no-pictures: the same pages and picture requests, but every picture answers 404, so nothing
// is read or saved. Prints "<forum base> <picture base> <ca file>" and serves until stdin
// closes.
#include "code_pictures.h"
#include "date_text.h"
#include "loopback_site.h"
#include "site_pages.h"
#include "site_process.h"

#include <QDate>
#include <QGuiApplication>
#include <string>

using namespace lumotra;
using namespace lumotra::test;

namespace {

// The forum's number in a forum name or keyword as the request carries it (the digits are
// ASCII in both the UTF-8 and the GBK form).
long forum_number(const std::string& name) {
    long n = 0;
    for (const char c : name) {
        if (c >= '0' && c <= '9')
            n = n * 10 + (c - '0');
    }
    return n;
}

QString sign_of(long thread, int k) {
    return picture_sign(QStringLiteral("%1-%2").arg(thread).arg(k));
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const long forums = std::atol(argv[1]);
    const bool pictures = !(argc > 2 && std::string(argv[2]) == "no-pictures");
    Loopback_site site(256);
    const QString pics = site.pictures().base();
    const QDate today = QDate::currentDate();
    const QString recent = date_text(today.addDays(-1)) + QStringLiteral(" 10:00");
    const QString old = date_text(today.addDays(-30)) + QStringLiteral(" 10:00");
    const QByteArray group =
        jpeg_bytes(forum_picture({qr_code("https://weixin.qq.com/g/SoakSoakSoak_1")}));
    const QByteArray plain = jpeg_bytes(forum_picture({qr_code("https://example.com/soak")}));
    if (pictures) {
        for (long forum = 0; forum < forums; ++forum) {
            for (long t = forum * 1000; t < forum * 1000 + 520; ++t) {
                if (t % 1000 >= 100 && t % 1000 < 500)
                    continue;
                for (int k = 0; k < 3; ++k)
                    site.add_picture(sign_of(t, k), k == 0 && t % 3 == 0 ? group : plain);
            }
        }
    }
    site.forum().route("/f", [](const Served_request& req) {
        const long forum = forum_number(req.param("kw"));
        const long base = forum * 1000 + (req.param("pn") == "0" ? 0 : 50);
        QList<List_entry> entries;
        for (long i = 0; i < 50; ++i)
            entries.append({QStringLiteral("/p/%1").arg(base + i), QStringLiteral("帖")});
        Reply r;
        r.body = list_page(QStringLiteral("群"), entries, true);
        return r;
    });
    site.forum().route_prefix("/p/", [pics, recent](const Served_request& req) {
        const long id = std::atol(req.path.substr(3).c_str());
        QString first;
        for (int k = 0; k < 3; ++k)
            first += picture_markup(pics, sign_of(id, k));
        Reply r;
        r.body =
            thread_page(QStringLiteral("帖"), {{recent, first}, {recent, QStringLiteral("顶")}});
        return r;
    });
    site.forum().route("/f/search/res", [recent, old](const Served_request& req) {
        const long forum = forum_number(req.param("qw"));
        const int page = std::atoi(req.param("pn").c_str());
        QList<Result_entry> results;
        for (int i = 0; i < 10; ++i) {
            const long id = forum * 1000 + 500 + (page - 1) * 10 + i;
            results.append({QStringLiteral("/p/%1?pid=%1&amp;cid=0#0").arg(id),
                            QStringLiteral("群"), page <= 1 ? recent : old});
        }
        Reply r;
        r.content_type = "text/html; charset=GBK";
        r.body = results_page(QStringLiteral("群"), results);
        return r;
    });
    return lumotra::bench::serve_until_told(site);
}
