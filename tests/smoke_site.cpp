// The loopback site for the smoke test of the packed program: both list pages of any forum
// hold one thread of today with a group code picture, the search has no results, and the
// manifest names no update and no notice. Writes the picture to SAVED_AS, prints
// "<forum base> <picture base> <manifest address>" and serves until stdin closes.
//   smoke_site SAVED_AS
#include "code_pictures.h"
#include "date_text.h"
#include "loopback_site.h"
#include "site_pages.h"

#include <QDate>
#include <QFile>
#include <QGuiApplication>
#include <cstdio>
#include <iostream>

using namespace lumotra;
using namespace lumotra::test;

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2)
        return 2;
    Loopback_site site;
    const QString pics = site.pictures().base();
    const QString sign = picture_sign(QStringLiteral("smoke"));
    const QByteArray jpeg = jpeg_bytes(forum_picture({group_qr("SmokeSmokeSmoke_1")}));
    site.add_picture(sign, jpeg);
    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly) || out.write(jpeg) != jpeg.size())
        return 1;
    out.close();
    const QString today = date_text(QDate::currentDate());
    site.forum().route("/f", [](const Served_request&) {
        Reply r;
        r.body = list_page(QStringLiteral("qun"), {{QStringLiteral("/p/1"), QStringLiteral("群")}},
                           false);
        return r;
    });
    site.forum().route("/p/1", [=](const Served_request&) {
        Reply r;
        r.body = thread_page(QStringLiteral("群"),
                             {{today + QStringLiteral(" 08:00"), picture_markup(pics, sign)},
                              {today + QStringLiteral(" 09:00"), QStringLiteral("顶")}});
        return r;
    });
    site.forum().route("/f/search/res", [](const Served_request&) {
        Reply r;
        r.content_type = "text/html; charset=GBK";
        r.body = results_page(QStringLiteral("qun"), {});
        return r;
    });
    site.forum().route("/yy/quorvane.txt", [](const Served_request&) {
        Reply r;
        r.content_type = "text/plain";
        r.body = "1.1\nhttps://localhost/\n-\n0";
        return r;
    });
    std::printf("%s %s %s\n", qPrintable(site.forum().base()), qPrintable(pics),
                qPrintable(site.forum().base() + QStringLiteral("/yy/quorvane.txt")));
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    return 0;
}
