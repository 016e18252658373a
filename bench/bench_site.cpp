// A loopback site in a process of its own, so its memory is not counted against the program:
// thread pages answer after 10 s. Prints "<forum base> <picture base> <ca file>" and serves
// until stdin closes.
#include "code_pictures.h"
#include "loopback_site.h"
#include "site_pages.h"

#include <QGuiApplication>
#include <cstdio>
#include <iostream>
#include <thread>

using namespace lumotra::test;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    Loopback_site site(2100);
    const QString pics = site.pictures().base();
    const QString sign = picture_sign(QStringLiteral("slow"));
    site.add_picture(sign, jpeg_bytes(forum_picture({qr_code("https://example.com/slow")})));
    const QByteArray page = thread_page(
        QStringLiteral("慢"), {{QStringLiteral("2026-12-15 10:00"), picture_markup(pics, sign)},
                               {QStringLiteral("2026-12-15 11:00"), QStringLiteral("顶")}});
    site.forum().route_prefix("/p/", [page](const Served_request&) {
        Reply r;
        r.stream = [page](Body_stream& s) {
            if (s.wait(10s))
                s.write(page);
        };
        return r;
    });
    const QString ca = site.write_ca_file();
    std::printf("%s %s %s\n", qPrintable(site.forum().base()), qPrintable(pics), qPrintable(ca));
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    return 0;
}
