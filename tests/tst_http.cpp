// The HTTP client against real loopback servers: redirects, certificates, compression,
// stalls, size caps, cookies.
#include "compression.h"
#include "content_decoding.h"
#include "http_client.h"
#include "internet_settings.h"
#include "proxy_rules.h"
#include "scripted_server.h"
#include "system_proxy.h"
#include "test_data.h"
#include "test_files.h"
#include "test_pki.h"
#include "test_server.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <cctype>
#include <map>
#include <mutex>
#include <thread>
#include <zlib.h>

using namespace lumotra;
using namespace lumotra::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

Reply text_reply(const QByteArray& body) {
    Reply r;
    r.body = body;
    return r;
}

// A page that does not compress to nearly nothing, so that half of its stream holds text.
QByteArray page_of_content_rows() {
    QByteArray page = "<html>页面</html>";
    for (int i = 0; i < 2000; ++i)
        page += QByteArray::number(i * 7919 % 10007) + ' ';
    return page;
}

// `text` with the hex digits of its percent escapes in upper case.
QByteArray upper_escapes(QByteArray text) {
    for (qsizetype i = 0; i + 2 < text.size(); ++i) {
        if (text[i] == '%') {
            text[i + 1] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
            text[i + 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 2])));
        }
    }
    return text;
}

// A gzip member whose CRC does not match what it holds.
QByteArray with_wrong_check(QByteArray member) {
    member[member.size() - 8] = static_cast<char>(member[member.size() - 8] ^ 0xff);
    return member;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<lumotra::test::Script_step>)

class Tst_http : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void redirect_chains_data();
    void redirect_chains();
    void redirect_locations_data();
    void redirect_locations();
    void redirect_body_is_not_read();
    void last_answer_counts();
    void certificates_data();
    void certificates();
    void compressed_bodies_data();
    void compressed_bodies();
    void kept_encoded_then_decoded_data();
    void kept_encoded_then_decoded();
    void content_decoding_data();
    void content_decoding();
    void content_codings_as_urllib3_reads_them_data();
    void content_codings_as_urllib3_reads_them();
    void proxy_rules_data();
    void proxy_rules();
    void system_proxy_is_used();
    void system_proxy_settings_data();
    void system_proxy_settings();
    void redirect_takes_its_own_proxy();
    void proxies_in_turn_data();
    void proxies_in_turn();
    void proxies_of_a_script_in_turn();
    void failed_script_is_kept();
    void stalled_against_steady();
    void picture_silences_data();
    void picture_silences();
    void silence_at_the_socket_data();
    void silence_at_the_socket();
    void body_cap_data();
    void body_cap();
    void announced_lengths_data();
    void announced_lengths();
    void no_cookies_carried();
    void connection_refused();

private:
    QTemporaryDir dir_;
    Test_pki pki_;
    Test_pki stranger_pki_;
    std::unique_ptr<Test_server> tls_;
    std::unique_ptr<Test_server> plain_;
    std::unique_ptr<Test_server> proxy_; // a loopback HTTP proxy
    // Set by the tests, read by the server's threads, or the other way round.
    mutable std::mutex state_mutex_;
    std::string location_; // what /loc sends as its Location
    // When each silence test's answer last wrote a piece, in steady-clock nanoseconds: an
    // earlier test's answer may still be writing meanwhile.
    std::map<std::string, long long> last_piece_ns_;

    static std::string loopback_address(const Test_server& s) {
        return "127.0.0.1:" + std::to_string(s.port());
    }
    // A GET with the loopback proxy named by the system: the proxy environment on Linux
    // (curl's own), the user's Internet settings on Windows, with loopback exempt.
    Http_response get_through_system_proxy(const QString& url) const {
        const QString address = QString::fromStdString(loopback_address(*proxy_));
        const Internet_settings windows(address, u"<local>"_s, QString());
        qputenv("http_proxy", "http://" + address.toLatin1());
        const Http_response r = http_get(request(url));
        qunsetenv("http_proxy");
        return r;
    }

    Http_request request(const QString& url) const {
        Http_request r;
        r.url = url;
        r.extra_ca_pem = pki_.ca_pem;
        r.limits = picture_limits;
        return r;
    }
};

void Tst_http::initTestCase() {
    http_global_init();
    pki_ = make_test_pki(dir_.path(), QStringLiteral("site"));
    stranger_pki_ = make_test_pki(dir_.path(), QStringLiteral("stranger"));
    tls_ = std::make_unique<Test_server>(&pki_);
    plain_ = std::make_unique<Test_server>();
    // /r/N redirects to /r/N-1; /r/0 answers.
    tls_->route_prefix("/r/", [](const Served_request& req) {
        const int n = std::stoi(req.path.substr(3));
        Reply r;
        if (n == 0)
            return text_reply("arrived");
        r.status = 302;
        r.headers = {{"Location", "/r/" + std::to_string(n - 1)}};
        return r;
    });
    tls_->route("/to-ftp", [](const Served_request&) {
        Reply r;
        r.status = 302;
        r.headers = {{"Location", "ftp://127.0.0.1/file"}};
        return r;
    });
    tls_->route("/to-file", [](const Served_request&) {
        Reply r;
        r.status = 301;
        r.headers = {{"Location", "file:///etc/hostname"}};
        return r;
    });
    tls_->route("/to-missing", [](const Served_request&) {
        Reply r;
        r.status = 302;
        r.headers = {{"Location", "/missing"}};
        return r;
    });
    tls_->route("/missing", [](const Served_request&) {
        Reply r;
        r.status = 404;
        r.content_type = "text/plain; charset=GBK";
        r.body = "gone";
        return r;
    });
    tls_->route("/hello", [](const Served_request&) { return text_reply("hello"); });
    tls_->route("/cookie", [](const Served_request& req) {
        Reply r = text_reply(QByteArray::fromStdString("cookie=[" + req.header("Cookie") + "]"));
        r.headers = {{"Set-Cookie", "BAIDUID=abc; Path=/"}};
        return r;
    });
    tls_->route("/gzip", [](const Served_request& req) {
        // A type the server would not compress again on its own.
        Reply r = text_reply(compress("压缩的页面" + QByteArray(5000, 'x'), 31));
        r.content_type = "application/octet-stream";
        r.headers = {{"Content-Encoding", "gzip"}, {"X-Asked", req.header("Accept-Encoding")}};
        return r;
    });
    tls_->route("/deflate", [](const Served_request&) {
        Reply r = text_reply(compress("压缩的页面" + QByteArray(5000, 'x'), 15));
        r.content_type = "application/octet-stream";
        r.headers = {{"Content-Encoding", "deflate"}};
        return r;
    });
    plain_->route("/plain", [](const Served_request&) { return text_reply("plain"); });
    plain_->route("/stall", [](const Served_request&) {
        Reply r;
        r.content_type = "image/jpeg";
        r.stream = [](Body_stream& s) {
            s.write(QByteArray(100, 'a'));
            s.wait(10s);
        };
        return r;
    });
    plain_->route("/steady", [](const Served_request&) {
        Reply r;
        r.content_type = "image/jpeg";
        r.stream = [](Body_stream& s) {
            for (int i = 0; i < 8; ++i) {
                if (!s.write(QByteArray(1000, 'b')) || !s.wait(500ms))
                    return;
            }
        };
        return r;
    });
    plain_->route("/big", [](const Served_request&) {
        Reply r;
        r.content_type = "application/octet-stream";
        r.body = QByteArray(max_body_bytes + 1, 'z');
        return r;
    });
    plain_->route("/big-chunked", [](const Served_request&) {
        Reply r;
        r.content_type = "application/octet-stream";
        r.stream = [](Body_stream& s) {
            const QByteArray mib(1024 * 1024, 'z');
            for (int i = 0; i < 40; ++i) {
                if (!s.write(mib))
                    return;
            }
        };
        return r;
    });
    plain_->route("/at-cap", [](const Served_request&) {
        Reply r;
        r.content_type = "application/octet-stream";
        r.body = QByteArray(max_body_bytes, 'z');
        return r;
    });
    plain_->route("/proxy.pac", [](const Served_request&) {
        Reply r;
        r.content_type = "application/x-ns-proxy-autoconfig";
        r.body = "function FindProxyForURL(url, host) {\n"
                 "  if (shExpMatch(host, \"*.direct.test\")) return \"DIRECT\";\n"
                 "  if (shExpMatch(host, \"*.two.test\"))\n"
                 "    return \"PROXY 10.8.8.1:8080; PROXY 10.8.8.2:8080\";\n"
                 "  return \"PROXY 10.8.8.8:8080\";\n}\n";
        return r;
    });
    plain_->route("/fallback.pac", [this](const Served_request&) {
        // The first proxy refuses connections (nothing listens on port 1), the second works.
        Reply r;
        r.content_type = "application/x-ns-proxy-autoconfig";
        r.body = "function FindProxyForURL(url, host) {\n"
                 "  return \"PROXY 127.0.0.1:1; PROXY 127.0.0.1:" +
                 QByteArray::number(proxy_->port()) + "\";\n}\n";
        return r;
    });
    plain_->route("/silent.pac", [](const Served_request&) {
        // A script server that takes the connection and does not answer for a long while.
        Reply r;
        r.content_type = "application/x-ns-proxy-autoconfig";
        r.stream = [](Body_stream& s) { s.wait(std::chrono::seconds(20)); };
        return r;
    });
    proxy_ = std::make_unique<Test_server>();
    proxy_->route_prefix("http://", [this](const Served_request& req) {
        if (req.path.find("/to-loopback") != std::string::npos) {
            // Sends the client on to an address that never goes through a proxy.
            Reply r;
            r.status = 302;
            r.headers = {{"Location", tls_->base().toStdString() + "/hello"}};
            return r;
        }
        return text_reply(QByteArray::fromStdString("via proxy for " + req.path));
    });
    plain_->route("/loc", [this](const Served_request&) {
        Reply r;
        r.status = 302;
        std::lock_guard lock(state_mutex_);
        r.headers = {{"Location", location_}};
        return r;
    });
    plain_->route_prefix("/dest", [](const Served_request& req) {
        return text_reply(
            QByteArray::fromStdString(req.target + " auth=[" + req.header("Authorization") + "]"));
    });
    plain_->route("/to-dest-past-a-long-body", [](const Served_request&) {
        // 37.5 MiB after the headers, and the end of the body is the connection's end.
        Reply r;
        r.status = 302;
        r.headers = {{"Location", "/dest"}, {"Connection", "close"}};
        r.content_type = "text/html";
        r.unsized = true;
        r.stream = [](Body_stream& s) {
            const QByteArray piece(512 * 1024, 'r');
            for (int i = 0; i < 75; ++i) {
                if (!s.write(piece))
                    return;
            }
        };
        return r;
    });
    // Pieces of 1000 bytes with the given pauses between them (in ms, "gaps"), after the
    // answer itself waited "late" ms.
    plain_->route("/silences", [this](const Served_request& req) {
        const int late = std::stoi("0" + req.param("late"));
        if (late > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(late));
        const QList<QByteArray> gaps = QByteArray::fromStdString(req.param("gaps")).split(',');
        Reply r;
        r.content_type = "image/jpeg";
        r.stream = [this, gaps, id = req.param("id")](Body_stream& s) {
            const auto piece = [&] {
                const bool written = s.write(QByteArray(1000, 'p'));
                std::lock_guard lock(state_mutex_);
                last_piece_ns_[id] = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count();
                return written;
            };
            if (!piece())
                return;
            for (const QByteArray& gap : gaps) {
                if (gap.isEmpty())
                    continue;
                if (!s.wait(std::chrono::milliseconds(gap.toInt())) || !piece())
                    return;
            }
        };
        return r;
    });
    tls_->start();
    plain_->start();
    proxy_->start();
    // The process's first TLS request sets up the TLS library and reads the system's CA
    // store; under a sanitizer that alone can take longer than the 2-second limits below.
    Http_request warm_up = request(tls_->base() + QStringLiteral("/hello"));
    warm_up.limits = page_limits;
    (void)http_get(warm_up);
}

void Tst_http::redirect_chains_data() {
    QTest::addColumn<int>("hops");
    QTest::addColumn<bool>("ok");
    QTest::newRow("none") << 0 << true;
    QTest::newRow("30 followed") << 30 << true;
    QTest::newRow("31 fail") << 31 << false;
}

void Tst_http::redirect_chains() {
    QFETCH(int, hops);
    QFETCH(bool, ok);
    const Http_response r = http_get(request(tls_->base() + QStringLiteral("/r/%1").arg(hops)));
    QCOMPARE(r.ok, ok);
    if (ok) {
        QCOMPARE(r.status, 200L);
        QCOMPARE(r.body, QByteArray("arrived"));
    } else {
        QVERIFY(!r.error.isEmpty());
    }
}

// Where a Location leads is resolved as curl's own following resolves it (RFC 3986), with
// spaces and raw bytes percent-encoded as a request line needs; only http and https are
// followed, and no credentials are ever taken from an address.
void Tst_http::redirect_locations_data() {
    QTest::addColumn<QByteArray>("location"); // "PORT" stands for the plain server's port
    QTest::addColumn<QByteArray>(
        "target"); // what the server is asked for; empty: the request fails
    QTest::newRow("mailto: is no address to follow")
        << QByteArray("mailto:x@127.0.0.1:PORT") << QByteArray();
    QTest::newRow("no scheme: localhost is the scheme")
        << QByteArray("localhost:PORT/dest") << QByteArray();
    QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1:PORT/dest") << QByteArray();
    QTest::newRow("spaces in the path")
        << QByteArray("http://127.0.0.1:PORT/dest a b") << QByteArray("/dest%20a%20b");
    QTest::newRow("UTF-8 in the query")
        << QByteArray("http://127.0.0.1:PORT/dest?q=中") << QByteArray("/dest?q=%E4%B8%AD");
    QTest::newRow("relative, with a space") << QByteArray("dest x") << QByteArray("/dest%20x");
    QTest::newRow("scheme-relative")
        << QByteArray("//127.0.0.1:PORT/dest/b") << QByteArray("/dest/b");
    QTest::newRow("dot segments") << QByteArray("/a/../dest/./c") << QByteArray("/dest/c");
    QTest::newRow("credentials are dropped")
        << QByteArray("http://user:secret@127.0.0.1:PORT/dest") << QByteArray("/dest");
    QTest::newRow("spaces around it") << QByteArray("  /dest  ") << QByteArray("/dest");
}

void Tst_http::redirect_locations() {
    QFETCH(QByteArray, location);
    QFETCH(QByteArray, target);
    {
        std::lock_guard lock(state_mutex_);
        location_ = location.replace("PORT", QByteArray::number(plain_->port())).toStdString();
    }
    const size_t asked_before = plain_->requests().size();
    const Http_response r = http_get(request(plain_->base() + u"/loc"_s));
    const std::vector<Served_request> seen = plain_->requests();
    if (target.isEmpty()) {
        QVERIFY(!r.ok);
        QVERIFY(!r.error.isEmpty());
        QCOMPARE(seen.size(), asked_before + 1); // /loc alone
        return;
    }
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.status, 200L);
    // Escapes compared by their value: curl writes their hex digits in lower case, which
    // RFC 3986 (2.1) reads as the same.
    QCOMPARE(upper_escapes(r.body), upper_escapes(target + " auth=[]"));
}

// The body of an answer that is followed is never read: a long one costs nothing and counts
// against no cap.
void Tst_http::redirect_body_is_not_read() {
    Http_request req = request(plain_->base() + u"/to-dest-past-a-long-body"_s);
    req.limits = page_limits;
    const Http_response r = http_get(req);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.status, 200L);
    QCOMPARE(r.body, QByteArray("/dest auth=[]"));
}

void Tst_http::last_answer_counts() {
    const Http_response r = http_get(request(tls_->base() + QStringLiteral("/to-missing")));
    QVERIFY(r.ok);
    QCOMPARE(r.status, 404L);
    QCOMPARE(r.content_type, QStringLiteral("text/plain; charset=GBK"));
    QCOMPARE(r.body, QByteArray("gone"));
    for (const char* path : {"/to-ftp", "/to-file"}) {
        const Http_response bad = http_get(request(tls_->base() + QLatin1String(path)));
        QVERIFY2(!bad.ok, path);
    }
    QVERIFY(!http_get(request(QStringLiteral("file:///etc/hostname"))).ok);
}

void Tst_http::certificates_data() {
    QTest::addColumn<int>("trust"); // 0: our CA, 1: another CA, 2: the system store alone
    QTest::addColumn<bool>("ok");
    QTest::newRow("signed by the trusted CA") << 0 << true;
    QTest::newRow("trusting another CA") << 1 << false;
    QTest::newRow("system store alone") << 2 << false;
}

void Tst_http::certificates() {
    QFETCH(int, trust);
    QFETCH(bool, ok);
    if (trust == 2)
        LUMOTRA_SKIP_UNDER_WINE_IF(true, "Wine's Schannel does not check the system store: "
                                         "without a CA of the program's own it accepts a server "
                                         "whose CA it does not know");
    Http_request r = request(tls_->base() + QStringLiteral("/hello"));
    r.extra_ca_pem = trust == 0 ? pki_.ca_pem : trust == 1 ? stranger_pki_.ca_pem : QByteArray();
    const Http_response response = http_get(r);
    QCOMPARE(response.ok, ok);
    if (ok)
        QCOMPARE(response.body, QByteArray("hello"));
}

void Tst_http::compressed_bodies_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("gzip") << QStringLiteral("/gzip");
    QTest::newRow("deflate") << QStringLiteral("/deflate");
}

void Tst_http::compressed_bodies() {
    QFETCH(QString, path);
    Http_request r = request(tls_->base() + path);
    r.accept_compressed = true;
    const Http_response response = http_get(r);
    QVERIFY(response.ok);
    QVERIFY(response.body.size() < 1000); // handed back as sent
    QCOMPARE(decode_content(response.body, response.content_encoding).value_or(QByteArray()),
             "压缩的页面" + QByteArray(5000, 'x'));
    const std::vector<Served_request> seen = tls_->requests();
    QVERIFY(QByteArray::fromStdString(seen.back().header("Accept-Encoding")).contains("gzip"));
}

void Tst_http::kept_encoded_then_decoded_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("encoding");
    QTest::newRow("gzip") << QStringLiteral("/gzip") << QByteArray("gzip");
    QTest::newRow("deflate") << QStringLiteral("/deflate") << QByteArray("deflate");
}

// Pages wait their turn as sent: the body comes back still compressed, with its coding.
void Tst_http::kept_encoded_then_decoded() {
    QFETCH(QString, path);
    QFETCH(QByteArray, encoding);
    Http_request r = request(tls_->base() + path);
    r.accept_compressed = true;
    const Http_response response = http_get(r);
    QVERIFY(response.ok);
    QCOMPARE(response.content_encoding, encoding);
    QVERIFY(response.body.size() < 1000);
    QCOMPARE(decode_content(response.body, response.content_encoding).value_or(QByteArray()),
             "压缩的页面" + QByteArray(5000, 'x'));
}

void Tst_http::content_decoding_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("decoded");
    const QByteArray page = page_of_content_rows();
    const QByteArray gz = compress(page, 31);
    QTest::newRow("no coding") << page << QByteArray() << true << page;
    QTest::newRow("identity") << page << QByteArray("identity") << true << page;
    QTest::newRow("gzip") << gz << QByteArray("gzip") << true << page;
    QTest::newRow("x-gzip, any case") << gz << QByteArray("X-GZip") << true << page;
    QTest::newRow("deflate, zlib-wrapped")
        << compress(page, 15) << QByteArray("deflate") << true << page;
    QTest::newRow("deflate, raw") << compress(page, -15) << QByteArray("deflate") << true << page;
    QTest::newRow("gzip twice") << compress(gz, 31) << QByteArray("gzip, gzip") << true << page;
    // A stream cut short reads as what came of it.
    QTest::newRow("gzip without its trailer")
        << gz.chopped(8) << QByteArray("gzip") << true << page;
    QTest::newRow("cut short") << gz.left(gz.size() / 2) << QByteArray("gzip") << true
                               << page.left(0);
    QTest::newRow("none") << page << QByteArray("none") << true << page;
    QTest::newRow("empty body, any label")
        << QByteArray() << QByteArray("br, gzip") << true << QByteArray();
    // A gzip body is a series of members, each read in turn. Once a member has come whole,
    // whatever follows that is not a whole member ends the body there, as HTTP clients read
    // it (urllib3, browsers): a stray line break after the page does not lose the page.
    const QByteArray second = "第二个成员" + QByteArray(3000, 'y');
    QTest::newRow("two gzip members")
        << gz + compress(second, 31) << QByteArray("gzip") << true << page + second;
    QTest::newRow("gzip members with zeros between and after")
        << gz + QByteArray(5, '\0') + compress(second, 31) + QByteArray(3, '\0')
        << QByteArray("gzip") << true << page;
    QTest::newRow("gzip, then zeros")
        << gz + QByteArray(3, '\0') << QByteArray("gzip") << true << page;
    QTest::newRow("second member broken")
        << gz + with_wrong_check(compress(second, 31)) << QByteArray("gzip") << true << page;
    QTest::newRow("gzip, then trailing bytes")
        << gz + "garbage" << QByteArray("gzip") << true << page;
    QTest::newRow("gzip, then a line break") << gz + "\r\n" << QByteArray("gzip") << true << page;
    QTest::newRow("gzip, then a comment")
        << gz + "<!-- cache -->" << QByteArray("gzip") << true << page;
    QTest::newRow("two members, then trailing bytes")
        << gz + compress(second, 31) + "\n"
        << QByteArray("gzip") << true << page + second;
    QTest::newRow("first member broken, then a whole one")
        << with_wrong_check(gz) + compress(second, 31) << QByteArray("gzip") << false
        << QByteArray();
    // Members count against the limit together: two of 20 MB each are over it.
    QTest::newRow("bomb in two members") << compress(QByteArray(20 * 1024 * 1024, '\0'), 31) +
                                                compress(QByteArray(20 * 1024 * 1024, '\0'), 31)
                                         << QByteArray("gzip") << false << QByteArray();
    QTest::newRow("not gzip") << page << QByteArray("gzip") << false << QByteArray();
    QTest::newRow("unknown coding") << page << QByteArray("br") << false << QByteArray();
    // 40 MB of zeros in about 40 KB: past the body limit once decoded.
    QTest::newRow("bomb") << compress(QByteArray(40 * 1024 * 1024, '\0'), 31) << QByteArray("gzip")
                          << false << QByteArray();
}

void Tst_http::content_decoding() {
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, encoding);
    QFETCH(bool, ok);
    QFETCH(QByteArray, decoded);
    const std::optional<QByteArray> out = decode_content(body, encoding);
    QCOMPARE(out.has_value(), ok);
    if (ok && QByteArray(QTest::currentDataTag()) == "cut short")
        QVERIFY(out->size() > 100 && page_of_content_rows().startsWith(*out)); // what came
    else if (ok)
        QCOMPARE(*out, decoded);
}

// Every content-coding row again, its bytes made and read by Debian's python3-urllib3 at build
// time (tests/reference/content_coding_reference.py): what urllib3 reads, this reads too, but
// where it departs on purpose.
void Tst_http::content_codings_as_urllib3_reads_them_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<bool>("urllib3_ok");
    QTest::addColumn<qint64>("urllib3_size");
    QTest::addColumn<QByteArray>("urllib3_sha256");
    QFile file(test_data(QStringLiteral("content_coding_reference.json")));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QJsonArray cases = QJsonDocument::fromJson(file.readAll())[u"cases"_s].toArray();
    QVERIFY(cases.size() >= 30);
    for (const QJsonValue& c : cases) {
        QTest::newRow(qPrintable(c[u"name"_s].toString()))
            << QByteArray::fromHex(c[u"body"_s].toString().toLatin1())
            << c[u"encoding"_s].toString().toLatin1() << c[u"ok"_s].toBool()
            << static_cast<qint64>(c[u"size"_s].toDouble()) << c[u"sha256"_s].toString().toLatin1();
    }
}

void Tst_http::content_codings_as_urllib3_reads_them() {
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, encoding);
    QFETCH(bool, urllib3_ok);
    QFETCH(qint64, urllib3_size);
    QFETCH(QByteArray, urllib3_sha256);
    const QByteArray name = QTest::currentDataTag();
    const std::optional<QByteArray> out = decode_content(body, encoding);
    if (name == "x-gzip, any case") {
        // urllib3 hands the compressed bytes back; RFC 9110 (8.4.1.3) reads x-gzip as gzip.
        QCOMPARE(out, decode_content(body, "gzip"));
        return;
    }
    if (name == "unknown coding" || name == "br") {
        // urllib3 hands bytes in a coding it cannot undo back as the page; here they are a
        // failed request (only gzip and deflate are asked for).
        QVERIFY(!out);
        return;
    }
    if (urllib3_ok && urllib3_size > max_body_bytes) {
        QVERIFY(!out); // urllib3 has no cap
        return;
    }
    QCOMPARE(out.has_value(), urllib3_ok);
    if (out) {
        QCOMPARE(out->size(), urllib3_size);
        QCOMPARE(QCryptographicHash::hash(*out, QCryptographicHash::Sha256).toHex(),
                 urllib3_sha256);
    }
}

void Tst_http::proxy_rules_data() {
    QTest::addColumn<QString>("rule");     // host, pick, bypass or pac
    QTest::addColumn<QString>("input");    // an address, a proxy list, or a PAC answer
    QTest::addColumn<QString>("extra");    // the scheme, or the bypass list
    QTest::addColumn<QString>("expected"); // pac: the proxies in order, "direct" for none
    QTest::newRow("host plain") << u"host"_s << u"http://Example.COM/a?b"_s << QString()
                                << u"example.com"_s;
    QTest::newRow("host with user and port") << u"host"_s << u"https://u:p@tieba.baidu.com:8443/f"_s
                                             << QString() << u"tieba.baidu.com"_s;
    QTest::newRow("host ipv6") << u"host"_s << u"http://[::1]:80/"_s << QString() << u"::1"_s;
    QTest::newRow("host: an address in the query is not the host")
        << u"host"_s << u"intranet/?next=http://far.test/"_s << QString() << u"intranet"_s;

    QTest::newRow("one proxy for all")
        << u"pick"_s << u"10.0.0.1:8080"_s << u"https"_s << u"10.0.0.1:8080"_s;
    QTest::newRow("per scheme, case and spaces")
        << u"pick"_s << u" HTTP=a:1 ;\tHTTPS=b:2\r\n"_s << u"https"_s << u"b:2"_s;
    QTest::newRow("scheme missing") << u"pick"_s << u"ftp=a:1"_s << u"http"_s << QString();
    QTest::newRow("socks only serves https")
        << u"pick"_s << u"socks=10.0.0.5:1080"_s << u"https"_s << u"socks4://10.0.0.5:1080"_s;
    QTest::newRow("socks before http=, http asked")
        << u"pick"_s << u"socks=s:1080;http=a:1"_s << u"http"_s << u"a:1"_s;
    QTest::newRow("socks beside http=, https asked")
        << u"pick"_s << u"http=a:1 socks=s:1080"_s << u"https"_s << u"socks4://s:1080"_s;
    QTest::newRow("plain entry before socks")
        << u"pick"_s << u"socks=s:1080;p:3128"_s << u"https"_s << u"p:3128"_s;
    QTest::newRow("socks with its own protocol")
        << u"pick"_s << u"socks=socks5://s:1080"_s << u"http"_s << u"socks5://s:1080"_s;
    QTest::newRow("entries naming no server")
        << u"pick"_s << u"=;https=;==;socks="_s << u"https"_s << QString();
    QTest::newRow("huge list") << u"pick"_s << u"x=y;"_s.repeated(200000) + u"https=b:2"_s
                               << u"https"_s << u"b:2"_s;

    QTest::newRow("<local> takes a dotless name")
        << u"bypass"_s << u"http://intranet/x"_s << u"<local>"_s << u"yes"_s;
    QTest::newRow("<local> leaves a dotted name")
        << u"bypass"_s << u"http://tieba.baidu.com/"_s << u"<local>"_s << u"no"_s;
    QTest::newRow("plain entry: any scheme and port, spaces between")
        << u"bypass"_s << u"https://a.corp.example:8443/"_s << u" *.other\r\n\t*.corp.example "_s
        << u"yes"_s;
    QTest::newRow("wildcard needs its dot")
        << u"bypass"_s << u"http://corp.example/"_s << u"*.corp.example"_s << u"no"_s;
    QTest::newRow("address prefix")
        << u"bypass"_s << u"http://10.1.2.3/"_s << u"10.*"_s << u"yes"_s;
    QTest::newRow("http entry, http address, case")
        << u"bypass"_s << u"http://Host.Example/"_s << u"HTTP://HOST.example"_s << u"yes"_s;
    QTest::newRow("http entry, https address")
        << u"bypass"_s << u"https://tieba.baidu.com/"_s << u"http://*.baidu.com"_s << u"no"_s;
    QTest::newRow("https entry, https address")
        << u"bypass"_s << u"https://tieba.baidu.com/"_s << u"http://x.test;https://*.baidu.com"_s
        << u"yes"_s;
    QTest::newRow("port entry, default port")
        << u"bypass"_s << u"https://tieba.baidu.com/f"_s << u"*.baidu.com:443"_s << u"yes"_s;
    QTest::newRow("port entry, other default port")
        << u"bypass"_s << u"http://tieba.baidu.com/f"_s << u"*.baidu.com:443"_s << u"no"_s;
    QTest::newRow("port entry, explicit port")
        << u"bypass"_s << u"http://tieba.baidu.com:443/f"_s << u"*.baidu.com:443"_s << u"yes"_s;
    QTest::newRow("port entry, explicit port over the default")
        << u"bypass"_s << u"https://tieba.baidu.com:8443/f"_s << u"*.baidu.com:443"_s << u"no"_s;
    QTest::newRow("ipv6 entry with port")
        << u"bypass"_s << u"http://[FE80::1]:8080/"_s << u"[fe80::1]:8080"_s << u"yes"_s;
    QTest::newRow("malformed port covers nothing")
        << u"bypass"_s << u"http://tieba.baidu.com/"_s << u"*:http;*:99999;*.baidu.com:4x3"_s
        << u"no"_s;
    QTest::newRow("loopback always")
        << u"bypass"_s << u"http://127.0.0.1:8080/"_s << QString() << u"yes"_s;
    QTest::newRow("loopback: all of 127.0.0.0/8, ::1, localhost")
        << u"bypass"_s << u"http://127.255.0.9/ http://[::1]:8080/ http://LocalHost/"_s << QString()
        << u"yes"_s;
    QTest::newRow("a name that begins with 127. is no loopback")
        << u"bypass"_s
        << u"http://127.example.com/ http://127.0.0.1.example.com/ http://127.0.0.256/"_s
        << QString() << u"no"_s;
    QTest::newRow("no entry") << u"bypass"_s << u"http://tieba.baidu.com/"_s << QString()
                              << u"no"_s;

    QTest::newRow("pac: several, ; and spaces")
        << u"pac"_s << u"proxy1:8080; proxy2:8080 proxy3:8080"_s << QString()
        << u"proxy1:8080 | proxy2:8080 | proxy3:8080"_s;
    QTest::newRow("pac: words") << u"pac"_s << u"PROXY a:1; socks s:1080;\tHTTPS h:443;DIRECT;"_s
                                << QString() << u"a:1 | socks4://s:1080 | https://h:443 | direct"_s;
    QTest::newRow("pac: direct first")
        << u"pac"_s << u"DIRECT; PROXY a:1"_s << QString() << u"direct | a:1"_s;
    QTest::newRow("pac: empty") << u"pac"_s << QString() << QString() << u"direct"_s;
    QTest::newRow("pac: nothing usable")
        << u"pac"_s << u" ; PROXY; QUIC q:443 ;"_s << QString() << u"direct"_s;
}

void Tst_http::proxy_rules() {
    QFETCH(QString, rule);
    QFETCH(QString, input);
    QFETCH(QString, extra);
    QFETCH(QString, expected);
    const std::string in = input.toStdString(), more = extra.toStdString();
    QString got;
    if (rule == u"host"_s) {
        got = QString::fromStdString(host_of(in));
    } else if (rule == u"pick"_s) {
        got = QString::fromStdString(pick_proxy(in, more));
    } else if (rule == u"bypass"_s) {
        // Several addresses, split by spaces: each must give the answer.
        QStringList answers;
        for (const QString& url : input.split(u' '))
            answers << (bypasses_proxy(url.toStdString(), more) ? u"yes"_s : u"no"_s);
        answers.removeDuplicates();
        got = answers.join(u" and "_s);
    } else {
        QStringList proxies;
        for (const std::string& proxy : pac_proxies(in))
            proxies << (proxy.empty() ? u"direct"_s : QString::fromStdString(proxy));
        got = proxies.join(u" | "_s);
    }
    QCOMPARE(got, expected);
}

// A request for a far host reaches a loopback proxy named by the system: the proxy
// environment on Linux (curl's own), the user's Internet settings on Windows.
void Tst_http::system_proxy_is_used() {
    const Http_response r = get_through_system_proxy(u"http://far-away.test/page"_s);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.body, QByteArray("via proxy for http://far-away.test/page"));
}

void Tst_http::system_proxy_settings_data() {
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("bypass");
    QTest::addColumn<bool>("pac");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected"); // "-": the system names no settings
    QTest::newRow("no settings") << QString() << QString() << false << u"http://a.test/"_s
                                 << u"-"_s;
    QTest::newRow("manual") << u"10.9.9.9:3128"_s << QString() << false << u"http://a.test/"_s
                            << u"10.9.9.9:3128"_s;
    QTest::newRow("manual, per scheme")
        << u"http=10.9.9.9:1;https=10.9.9.9:2"_s << QString() << false
        << u"https://tieba.baidu.com/f"_s << u"10.9.9.9:2"_s;
    QTest::newRow("manual, <local> bypassed")
        << u"10.9.9.9:3128"_s << u"<local>"_s << false << u"http://intranet/x"_s << QString();
    QTest::newRow("manual, wildcard bypassed") << u"10.9.9.9:3128"_s << u"*.corp.test;<local>"_s
                                               << false << u"http://pics.corp.test/"_s << QString();
    QTest::newRow("manual, socks only")
        << u"socks=10.9.9.9:1080"_s << QString() << false << u"https://tieba.baidu.com/f"_s
        << u"socks4://10.9.9.9:1080"_s;
    QTest::newRow("manual, bypass for the other scheme")
        << u"10.9.9.9:3128"_s << u"http://*.corp.test"_s << false << u"https://pics.corp.test/"_s
        << u"10.9.9.9:3128"_s;
    QTest::newRow("script: proxy")
        << QString() << QString() << true << u"http://far.test/"_s << u"10.8.8.8:8080"_s;
    QTest::newRow("script: direct")
        << QString() << QString() << true << u"http://pics.direct.test/"_s << QString();
    QTest::newRow("script: two, in order")
        << QString() << QString() << true << u"http://pics.two.test/"_s
        << u"10.8.8.1:8080 | 10.8.8.2:8080"_s;
}

// What the user's Windows settings name for an address; nothing is fetched but the script.
void Tst_http::system_proxy_settings() {
#ifndef _WIN32
    QSKIP("Windows' Internet settings exist only on Windows");
#else
    QFETCH(QString, proxy);
    QFETCH(QString, bypass);
    QFETCH(bool, pac);
    QFETCH(QString, url);
    QFETCH(QString, expected);
    LUMOTRA_SKIP_UNDER_WINE_IF(expected.contains(u'|'),
                               "Wine's WinHTTP answers only the first "
                               "proxy a script names; Windows all of them");
    const Internet_settings settings(proxy, bypass,
                                     pac ? plain_->base() + u"/proxy.pac"_s : QString());
    QVERIFY(settings.active());
    const std::optional<std::vector<std::string>> got = system_proxies_for(url.toStdString());
    QStringList names;
    for (const std::string& name : got.value_or(std::vector<std::string>{"-"}))
        names.append(QString::fromStdString(name));
    QCOMPARE(names.join(u" | "_s), expected);
#endif
}

// A redirect from a proxied address to one the settings exempt goes direct, as on Windows
// (curl would keep the first address's proxy for every hop).
void Tst_http::redirect_takes_its_own_proxy() {
    const Http_response r = get_through_system_proxy(u"http://far-away.test/to-loopback"_s);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.body, QByteArray("hello"));
}

// A list of proxies is tried in turn while one cannot be reached; a proxy that answers, even
// with an error, is the answer. The list is given here as the system would name it.
void Tst_http::proxies_in_turn_data() {
    QTest::addColumn<QStringList>("proxies"); // "closed", "proxy", "site" (as a proxy), "direct"
    QTest::addColumn<QString>("path");        // on the plain server, or far away
    QTest::addColumn<int>("status");          // 0: the request fails
    QTest::addColumn<QByteArray>("body");     // or a part of the error
    QTest::newRow("closed, then a proxy")
        << QStringList{u"closed"_s, u"proxy"_s} << u"far:/page"_s << 200
        << QByteArray("via proxy for http://far-away.test/page");
    QTest::newRow("two closed, then direct") << QStringList{u"closed"_s, u"closed"_s, u"direct"_s}
                                             << u"/plain"_s << 200 << QByteArray("plain");
    QTest::newRow("one that answers is kept")
        << QStringList{u"site"_s, u"proxy"_s} << u"far:/page"_s << 404 << QByteArray();
    QTest::newRow("all closed") << QStringList{u"closed"_s, u"closed"_s} << u"far:/page"_s << 0
                                << QByteArray("port 1 ");
}

void Tst_http::proxies_in_turn() {
    QFETCH(QStringList, proxies);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    std::vector<std::string> list;
    for (const QString& p : proxies)
        list.push_back(p == u"closed"_s  ? std::string("127.0.0.1:1") // nothing listens there
                       : p == u"proxy"_s ? loopback_address(*proxy_)
                       : p == u"site"_s  ? loopback_address(*plain_)
                                         : std::string());
    Http_request r = request(path.startsWith(u"far:"_s) ? u"http://far-away.test"_s + path.mid(4)
                                                        : plain_->base() + path);
    r.proxies = list;
    const Http_response got = http_get(r);
    if (status == 0) {
        QVERIFY(!got.ok);
        QVERIFY2(got.error.toUtf8().contains(body), qPrintable(got.error));
        return;
    }
    QVERIFY2(got.ok, qPrintable(got.error));
    QCOMPARE(got.status, status);
    if (!body.isEmpty())
        QCOMPARE(got.body, body);
}

// A script that names two proxies: the first cannot be reached, so the second serves.
void Tst_http::proxies_of_a_script_in_turn() {
#ifndef _WIN32
    QSKIP("proxy scripts are read from Windows' Internet settings");
#else
    LUMOTRA_SKIP_UNDER_WINE_IF(true, "Wine's WinHTTP answers only the first proxy a script names; "
                                     "Windows all of them");
    const Internet_settings settings(QString(), QString(), plain_->base() + u"/fallback.pac"_s);
    QVERIFY(settings.active());
    const Http_response r = http_get(request(u"http://far-away.test/page"_s));
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.body, QByteArray("via proxy for http://far-away.test/page"));
#endif
}

// A script server that does not answer is waited for once per scheme and host, not before
// every request: the failure is kept, and the manual proxy serves meanwhile.
void Tst_http::failed_script_is_kept() {
#ifndef _WIN32
    QSKIP("proxy scripts are read from Windows' Internet settings");
#else
    const Internet_settings settings(u"10.9.9.9:3128"_s, QString(),
                                     plain_->base() + u"/silent.pac"_s);
    QVERIFY(settings.active());
    const auto names = [](const char* url) {
        const auto got = system_proxies_for(url);
        return got ? QString::fromStdString(got->front()) + QString::number(got->size()) : u"-"_s;
    };
    QCOMPARE(names("http://kept.test/a"), u"10.9.9.9:31281"_s);
    const int asked = plain_->count_requests("/silent.pac");
    QVERIFY(asked >= 1);
    QCOMPARE(names("http://kept.test/b"), u"10.9.9.9:31281"_s);
    QCOMPARE(names("http://KEPT.test:80/c"), u"10.9.9.9:31281"_s);
    QCOMPARE(plain_->count_requests("/silent.pac"), asked);
    // Another host is another question.
    QCOMPARE(names("http://other.test/"), u"10.9.9.9:31281"_s);
    QVERIFY(plain_->count_requests("/silent.pac") > asked);
#endif
}

void Tst_http::stalled_against_steady() {
    QElapsedTimer timer;
    timer.start();
    const Http_response stalled = http_get(request(plain_->base() + QStringLiteral("/stall")));
    const qint64 stalled_ms = timer.elapsed();
    QVERIFY(!stalled.ok);
    // Skipped after 2 s of silence, long before the 10 s stall ends.
    QVERIFY2(stalled_ms >= 1500 && stalled_ms < 5000, qPrintable(QString::number(stalled_ms)));

    timer.restart();
    const Http_response steady = http_get(request(plain_->base() + QStringLiteral("/steady")));
    QVERIFY2(steady.ok, qPrintable(steady.error));
    QCOMPARE(steady.body, QByteArray(8000, 'b'));
    QVERIFY(timer.elapsed() >= 3500); // it took longer than the 2 s limit in all
}

// A picture's 2-second limit holds for every wait, to a tenth of a second: pieces 1.5 s apart
// or one silence of 1.8 s are read whole; a silence of 2.2 s is never let through, and one of
// 3 s ends the download about 2 s after the last piece.
void Tst_http::picture_silences_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("whole");
    QTest::newRow("pieces 1.5 s apart") << u"gaps=1500,1500,1500"_s << true;
    QTest::newRow("one silence of 1.8 s") << u"gaps=1800"_s << true;
    QTest::newRow("one silence of 2.2 s") << u"gaps=2200"_s << false;
    QTest::newRow("one silence of 3 s") << u"gaps=3000"_s << false;
    QTest::newRow("answer after 1.8 s") << u"late=1800&gaps="_s << true;
    QTest::newRow("answer after 2.2 s") << u"late=2200&gaps="_s << false;
}

void Tst_http::picture_silences() {
    QFETCH(QString, query);
    QFETCH(bool, whole);
    static int runs = 0; // each row's answer is known by its own number
    const std::string id = std::to_string(++runs);
    QElapsedTimer timer;
    timer.start();
    const Http_response r = http_get(
        request(plain_->base() + u"/silences?"_s + query + u"&id="_s + QString::fromStdString(id)));
    const long long now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    if (whole) {
        QVERIFY2(r.ok, qPrintable(r.error));
        const qsizetype pieces = query.count(u',') + (query.endsWith(u'=') ? 1 : 2);
        QCOMPARE(r.body.size(), pieces * 1000);
        return;
    }
    QVERIFY(!r.ok);
    // The silence let through: from the last piece, or from the request when none came.
    long long last = 0;
    {
        std::lock_guard lock(state_mutex_);
        last = last_piece_ns_[id];
    }
    const double silence_s = last ? (now_ns - last) / 1e9 : timer.nsecsElapsed() / 1e9;
    QVERIFY2(silence_s >= 1.95 && silence_s < 2.5, qPrintable(QString::number(silence_s)));
}

// A wait for data is a wait between bytes at the socket, whatever the bytes are: a header line
// or a chunk-size line that comes a byte at a time, 0.5 s apart, is no silence; 2 s without a
// byte anywhere is, measured from the last byte.
void Tst_http::silence_at_the_socket_data() {
    QTest::addColumn<std::vector<Script_step>>("answer");
    QTest::addColumn<QByteArray>("body"); // empty: the request fails after 2 s of silence
    const auto steps = [](std::initializer_list<std::vector<Script_step>> parts) {
        std::vector<Script_step> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const auto at_once = [](const QByteArray& bytes) {
        return std::vector<Script_step>{{0ms, bytes}};
    };
    const auto silence = [](std::chrono::milliseconds pause) {
        return std::vector<Script_step>{{pause, QByteArray()}};
    };
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n";
    const QByteArray chunked = head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n";
    QTest::newRow("a header line, a byte every 0.5 s")
        << steps({at_once(head + "X-Slow: "), dribbled("abcdefgh", 500ms),
                  at_once("\r\nContent-Length: 5\r\n\r\nhello")})
        << QByteArray("hello");
    QTest::newRow("a chunk-size line, a byte every 0.5 s")
        << steps({at_once(chunked), dribbled("0000006", 500ms), at_once("\r\n world\r\n0\r\n\r\n")})
        << QByteArray("hello world");
    QTest::newRow("a header line, a byte every 0.5 s, then silent")
        << steps({at_once(head + "X-Slow: "), dribbled("abc", 500ms), silence(5000ms),
                  at_once("\r\nContent-Length: 5\r\n\r\nhello")})
        << QByteArray();
    QTest::newRow("a chunk-size line, a byte every 0.5 s, then silent")
        << steps({at_once(chunked), dribbled("000", 500ms), silence(5000ms),
                  at_once("6\r\n world\r\n0\r\n\r\n")})
        << QByteArray();
}

void Tst_http::silence_at_the_socket() {
    QFETCH(std::vector<Script_step>, answer);
    QFETCH(QByteArray, body);
    const Scripted_server server(answer);
    const Http_response r = http_get(request(server.base() + u"/picture.jpg"_s));
    const double silence_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - server.last_write())
            .count();
    if (!body.isEmpty()) {
        QVERIFY2(r.ok, qPrintable(r.error + u", %1 s after the last byte"_s.arg(silence_s)));
        QCOMPARE(r.body, body);
        return;
    }
    QVERIFY(!r.ok);
    QVERIFY2(silence_s >= 1.95 && silence_s < 2.5,
             qPrintable(r.error + u", %1 s after the last byte"_s.arg(silence_s)));
}

void Tst_http::body_cap_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("ok");
    QTest::newRow("declared length over the cap") << QStringLiteral("/big") << false;
    QTest::newRow("chunked body over the cap") << QStringLiteral("/big-chunked") << false;
    QTest::newRow("exactly the cap") << QStringLiteral("/at-cap") << true;
}

void Tst_http::body_cap() {
    QFETCH(QString, path);
    QFETCH(bool, ok);
    // A page's limits: the server takes a while to make 32 MiB on a busy machine, and the
    // 2-second picture limits are not what this is about.
    Http_request request_for_page = request(plain_->base() + path);
    request_for_page.limits = page_limits;
    const Http_response r = http_get(request_for_page);
    QVERIFY2(r.ok == ok, qPrintable(r.error));
    if (ok)
        QCOMPARE(r.body.size(), max_body_bytes);
    else
        QVERIFY(r.body.isEmpty());
}

// An announced length counts against the cap only for a body that is read: a redirect is
// followed whatever its Content-Length says, and an answer that counts fails at once, before
// its body, when its length is over the cap.
void Tst_http::announced_lengths_data() {
    QTest::addColumn<QByteArray>("head"); // "PORT" stands for the plain server's port
    QTest::addColumn<QByteArray>("body"); // empty: the request fails, "body over" the cap
    const QByteArray too_long = "Content-Length: 99999999999\r\n";
    QTest::newRow("302 over the cap, followed")
        << "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:PORT/dest\r\n" + too_long
        << QByteArray("/dest auth=[]");
    QTest::newRow("301 over the cap, its Location last, followed")
        << "HTTP/1.1 301 Moved Permanently\r\n" + too_long +
               "Location: http://127.0.0.1:PORT/dest/b\r\n"
        << QByteArray("/dest/b auth=[]");
    QTest::newRow("200 over the cap") << "HTTP/1.1 200 OK\r\n" + too_long << QByteArray();
    QTest::newRow("302 over the cap without Location")
        << "HTTP/1.1 302 Found\r\n" + too_long << QByteArray();
}

void Tst_http::announced_lengths() {
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);
    head.replace("PORT", QByteArray::number(plain_->port()));
    // The answer's head, a little of its body, then nothing for 10 s.
    const Scripted_server server({{0ms, head + "\r\nsome bytes"}, {10s, QByteArray()}});
    QElapsedTimer timer;
    timer.start();
    const Http_response r = http_get(request(server.base() + u"/start"_s));
    const qint64 ms = timer.elapsed();
    if (!body.isEmpty()) {
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.status, 200L);
        QCOMPARE(r.body, body);
        return;
    }
    QVERIFY(!r.ok);
    QVERIFY2(r.error.contains(u"body over"_s), qPrintable(r.error));
    QVERIFY2(ms < 1000, qPrintable(QString::number(ms))); // at once, not after a silence
}

void Tst_http::no_cookies_carried() {
    for (int i = 0; i < 2; ++i) {
        const Http_response r = http_get(request(tls_->base() + QStringLiteral("/cookie")));
        QVERIFY(r.ok);
        QCOMPARE(r.body, QByteArray("cookie=[]"));
    }
}

void Tst_http::connection_refused() {
    // A port that was just free: bind a server, note its port, and drop it.
    int port = 0;
    {
        Test_server gone;
        gone.start();
        port = gone.port();
    }
    const Http_response r = http_get(request(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
    QVERIFY(!r.ok);
    QVERIFY(!r.error.isEmpty());
}

QTEST_GUILESS_MAIN(Tst_http)
#include "tst_http.moc"
