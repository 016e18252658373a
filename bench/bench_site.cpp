// A loopback site in a process of its own, so its memory is not counted against the program.
//   bench_site [same|spread]
// same: every thread page answers after 10 s. spread: page /p/N answers after 10 s plus
// (N mod 100) tenths of a second, so pages arrive spread over 10 s, and every picture
// answers after 1.8 s of silence. Prints "<forum base> <picture base> <ca file>" and serves
// until stdin closes.
#include "code_pictures.h"
#include "loopback_site.h"
#include "site_pages.h"
#include "site_process.h"

#include <QGuiApplication>
#include <cstdlib>
#include <string>
#include <thread>

using namespace lumotra::test;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    Loopback_site site(2100);
    const QString pics = site.pictures().base();
    const QString sign = picture_sign(QStringLiteral("slow"));
    const bool spread = argc > 1 && std::string(argv[1]) == "spread";
    const QByteArray picture = jpeg_bytes(forum_picture({qr_code("https://example.com/slow")}));
    if (spread) {
        // The exact route comes before the site's own picture route ("/forum/" prefix).
        site.pictures().route("/forum/w=580/sign=" + sign.toStdString() + ".jpg",
                              [picture](const Served_request&) {
                                  Reply r;
                                  r.content_type = "image/jpeg";
                                  r.stream = [picture](Body_stream& s) {
                                      if (s.wait(1800ms))
                                          s.write(picture);
                                  };
                                  return r;
                              });
    } else {
        site.add_picture(sign, picture);
    }
    const QByteArray page = thread_page(
        QStringLiteral("慢"), {{QStringLiteral("2026-12-15 10:00"), picture_markup(pics, sign)},
                               {QStringLiteral("2026-12-15 11:00"), QStringLiteral("顶")}});
    site.forum().route_prefix("/p/", [page, spread](const Served_request& req) {
        const long n = std::atol(req.path.substr(3).c_str());
        const auto delay = spread ? 10s + std::chrono::milliseconds(100 * (n % 100)) : 10s;
        Reply r;
        r.stream = [page, delay](Body_stream& s) {
            if (s.wait(std::chrono::duration_cast<std::chrono::milliseconds>(delay)))
                s.write(page);
        };
        return r;
    });
    return lumotra::bench::serve_until_told(site);
}
