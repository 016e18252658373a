// The failure suite: a program killed mid-save loses nothing, faults of the network end each
// request within its bound with its defined outcome, and hostile input is turned away safely.
#include "code_pictures.h"
#include "gn_function.h"
#include "http_client.h"
#include "loopback_site.h"
#include "picture_check.h"
#include "recording_log.h"
#include "safe_save.h"
#include "site_pages.h"
#include "stale_partials.h"
#include "test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

using namespace lumotra;
using namespace lumotra::test;
using namespace std::chrono_literals;

namespace {

// A fixed day for the program's clock, so the date window and the folder names do not depend on
// the day the tests run. With 7 days the window reaches back to 2026-12-09.
const QDate today(2026, 12, 16);

// What a server does with one request.
enum class Fault {
    // The test tables carry these values as int and cast them back, which leaves -1 free for a
    // fault that is not a kind of reply.
    stall_after_headers,
    reset_mid_body,
    body_over_cap,
    redirects_31,
    redirect_to_file,
    redirect_to_ftp,
    status_500,
};

// Builds the answer to one request. The body in good goes out only in the mid-body reset and at
// the end of the redirect chain; the other faults ignore it. Where stream is set the server calls
// it and does not look at body.
Reply faulty(Fault fault, const Served_request& req, const QByteArray& good) {
    Reply r;
    r.content_type = "image/jpeg";
    switch (fault) {
    case Fault::stall_after_headers:
        // Writes nothing for 60 s, far beyond the 15 s the picture test allows, so the client has
        // to give up by itself. The wait ends early when the server stops, so tearing down the
        // site does not take the full minute.
        r.stream = [](Body_stream& s) { s.wait(60s); };
        break;
    case Fault::reset_mid_body:
        // Sends part of the body, then drops the connection.
        r.stream = [good](Body_stream& s) {
            // For the list page good is only the 13 bytes of an empty html element, so left(1000)
            // sends it whole. What makes the answer a failure there is the missing end of the
            // chunked body, not missing text.
            s.write(good.left(1000));
            s.abort = true;
        };
        break;
    case Fault::body_over_cap:
        r.stream = [](Body_stream& s) {
            // Up to 40 pieces of 1 MiB, 40 MiB in all against the 32 MiB a list page may have. A
            // false from write means the client has gone and ends the loop early.
            const QByteArray mib(1024 * 1024, 'z');
            for (int i = 0; i < 40 && s.write(mib); ++i) {
            }
        };
        break;
    case Fault::redirects_31: {
        // The hop count travels in the address, so the server keeps no state. The first request
        // has no hop and counts as 0; hops 0 to 30 answer with 31 redirects, and hop 31 gives the
        // good body. A client that follows one redirect too many therefore gets a valid answer,
        // and the test notices.
        const std::string hop = req.param("hop").empty() ? "0" : req.param("hop");
        const int n = std::stoi(hop);
        r.status = 302;
        // The new address keeps the path and drops the rest of the query, so the next request
        // reaches the same route.
        r.headers = {{"Location", req.path + "?hop=" + std::to_string(n + 1)}};
        if (n >= 31) {
            r.status = 200;
            r.headers.clear();
            r.body = good;
        }
        break;
    }
    case Fault::redirect_to_file:
        r.status = 302;
        // The client must refuse to leave HTTP here: following this redirect would turn a local
        // file into the answer.
        r.headers = {{"Location", "file:///etc/passwd"}};
        break;
    case Fault::redirect_to_ftp:
        r.status = 302;
        r.headers = {{"Location", "ftp://127.0.0.1/x"}};
        break;
    case Fault::status_500:
        // A complete, well-formed answer: only its status is bad, so the request itself succeeds
        // and the flow has to judge the page.
        r.status = 500;
        r.content_type = "text/html";
        r.body = "<html>500</html>";
        break;
    }
    return r;
}

} // namespace

// The network tests each build their own Loopback_site, route a bad answer on its forum or picture
// server, run one real flow or picture pass, then check the outcome, the log and the files under
// the current directory. The kill test uses no network and works on a helper process.
class Tst_failures : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { http_global_init(); }
    void nothing_lost_when_killed();
    void picture_faults_data();
    void picture_faults();
    void list_page_faults_data();
    void list_page_faults();
    void stalled_page_fails_within_its_bound();
    void hostile_pictures_data();
    void hostile_pictures();
    void hostile_pages_data();
    void hostile_pages();
};

// Starts a helper that saves one picture again and again, kills it at a random moment, and repeats
// this 100 times in the same folder. Afterwards a file is either a hidden partial or the complete
// picture under its final name.
void Tst_failures::nothing_lost_when_killed() {
    QTemporaryDir dir;
    QVERIFY(QDir::setCurrent(dir.path()));
    // A picture of a couple of megabytes, so that kills land in the middle of writes.
    QImage big(1600, 1600, QImage::Format_RGB32);
    // Noise hardly compresses, which keeps the JPEG large, and the fixed seed gives the same
    // picture in each run. The size check below guards this: with a small file the kills would
    // mostly miss the writes.
    QRandomGenerator noise(7);
    for (int y = 0; y < big.height(); ++y)
        for (int x = 0; x < big.width(); ++x)
            big.setPixel(x, y, noise.generate());
    const QByteArray source = jpeg_bytes(big, 95);
    QVERIFY(source.size() > 1000000);
    QFile f(QStringLiteral("source.jpg"));
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(source) == source.size());
    f.close();

    // Also a fixed seed, for the same series of delays. bounded(1, 40) gives 1 to 39 ms.
    QRandomGenerator when(2026);
    for (int round = 0; round < 100; ++round) {
        QProcess saver;
        saver.start(helper_program(QStringLiteral("save_loop")),
                    {QStringLiteral("source.jpg"), QStringLiteral("img_ewm/2026-12-16")});
        QVERIFY(saver.waitForStarted());
        // Waiting for the helper's first output keeps its start-up time out of the delay, so the
        // kill falls into the saving.
        QVERIFY(saver.waitForReadyRead(10000)); // "saving"
        QTest::qSleep(static_cast<int>(when.bounded(1, 40)));
        saver.kill(); // SIGKILL
        // The killed process must be gone before the next round, or two helpers would write to the
        // same folder.
        QVERIFY(saver.waitForFinished(10000));
    }
    int whole = 0;
    for (const QString& name : files_in(QStringLiteral("img_ewm"))) {
        const QString path = QStringLiteral("img_ewm/") + name;
        // Only the last part of the path is tested, as the prefix marks a file name and not a
        // folder.
        if (name.section(QLatin1Char('/'), -1).startsWith(QLatin1String(partial_prefix))) {
            // Half-written: out of the user's sight, and removed at the next start.
            QVERIFY2(hidden_from_user(path), qPrintable(path));
            continue;
        }
        QVERIFY2(!hidden_from_user(path), qPrintable(path));
        // Byte for byte: a file cut short could still open as an image, so loading it is not proof
        // enough.
        QCOMPARE(read_file(path), source);
        QVERIFY(!QImage(path).isNull());
        ++whole;
    }
    // Without this the loop would also pass if the helper had never finished a save.
    QVERIFY(whole > 0);
    // The newest partials were left moments ago, and with -1 they have to go as well.
    remove_stale_partials(QStringLiteral("img_ewm"), -1);
    for (const QString& name : files_in(QStringLiteral("img_ewm")))
        QVERIFY2(!name.contains(QLatin1String(partial_prefix)), qPrintable(name));
}

void Tst_failures::picture_faults_data() {
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("bound_ms");
    // Bounds well under the page limits (30 s of silence) but roomy for a loaded machine or
    // Wine, where each TLS connection alone can take a second.
    QTest::newRow("stall after the headers") << int(Fault::stall_after_headers) << 15000;
    QTest::newRow("reset mid-body") << int(Fault::reset_mid_body) << 10000;
    QTest::newRow("body over the cap") << int(Fault::body_over_cap) << 15000;
    QTest::newRow("31 redirects") << int(Fault::redirects_31) << 15000;
    QTest::newRow("redirect to a file") << int(Fault::redirect_to_file) << 10000;
    QTest::newRow("redirect to ftp") << int(Fault::redirect_to_ftp) << 10000;
}

// Runs one picture pass against a picture server that misbehaves. The pass must end within its
// bound, log the picture's address and nothing else, and leave no file, not even a partial one.
void Tst_failures::picture_faults() {
    QFETCH(int, fault);
    QFETCH(int, bound_ms);
    Loopback_site site;
    const Context ctx = site.context(today);
    auto log = std::make_shared<Recording_log>();
    const QByteArray good = jpeg_bytes(forum_picture({group_qr("FaultFaultFault_1")}));
    // A prefix route catches the picture's address whatever its sign, and the hops of the redirect
    // chain too, since they keep the path.
    site.pictures().route_prefix("/forum/", [fault, good](const Served_request& req) {
        return faulty(static_cast<Fault>(fault), req, good);
    });
    const QString address =
        picture_address(site.pictures().base(), picture_sign(QStringLiteral("f")));
    QElapsedTimer timer;
    timer.start();
    const QString block = picture_markup(site.pictures().base(), picture_sign(QStringLiteral("f")));
    Page_reader reader;
    picture_pass(ctx, reader, Text_view::checked(block), QStringLiteral("2026-12-3"),
                 QStringLiteral("2026-12-16"), log);
    QVERIFY2(timer.elapsed() < bound_ms, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(log->lines(), QStringList{address}); // skipped silently
    QVERIFY(files_in(QDir::currentPath()).isEmpty());
}

void Tst_failures::list_page_faults_data() {
    QTest::addColumn<int>("fault"); // -1: a certificate from another CA
    QTest::addColumn<int>("failure");
    QTest::addColumn<int>("notices");
    const int failed = int(Flow_failure::list_request_failed);
    QTest::newRow("31 redirects") << int(Fault::redirects_31) << failed << 0;
    QTest::newRow("redirect to ftp") << int(Fault::redirect_to_ftp) << failed << 0;
    QTest::newRow("redirect to a file") << int(Fault::redirect_to_file) << failed << 0;
    QTest::newRow("reset mid-body") << int(Fault::reset_mid_body) << failed << 0;
    QTest::newRow("body over the cap") << int(Fault::body_over_cap) << failed << 0;
    // No reply is involved: the client is given a different CA, so the TLS handshake is what
    // fails.
    QTest::newRow("bad certificate") << -1 << failed << 0;
    // An answered request with a bad status does not stop the flow. It asks for two list pages and
    // raises one notice for each, hence 2.
    QTest::newRow("status 500: blocked, twice")
        << int(Fault::status_500) << int(Flow_failure::none) << 2;
}

void Tst_failures::list_page_faults() {
    QFETCH(int, fault);
    QFETCH(int, failure);
    QFETCH(int, notices);
    Loopback_site site;
    const Context good_ctx = site.context(today);
    Context ctx = good_ctx;
    if (fault < 0) {
        // The second CA's folder may vanish at the end of this block, because only the PEM text is
        // carried over into the settings.
        QTemporaryDir other;
        Settings s = site.settings();
        s.extra_ca_pem = make_test_pki(other.path(), QStringLiteral("other")).ca_pem;
        ctx = make_context(s, site.clock());
    }
    auto log = std::make_shared<Recording_log>();
    site.forum().route("/f", [fault](const Served_request& req) {
        // The max keeps -1 from being cast to a Fault that does not exist.
        return faulty(static_cast<Fault>(std::max(fault, 0)), req, QByteArray("<html></html>"));
    });
    const Flow_result result =
        ba_content(ctx, QStringLiteral("群"), log, QStringLiteral("2026-12-16"), 7);
    // QCOMPARE leaves the function when it fails, so the reason has to be printed first.
    if (int(result.failure) != failure)
        qWarning("the flow stopped on: %s", qPrintable(result.detail));
    QCOMPARE(int(result.failure), failure);
    QCOMPARE(int(log->notices().size()), notices);
}

void Tst_failures::stalled_page_fails_within_its_bound() {
    // A page server that accepts and answers nothing: the request gives up after 30 s of
    // silence and the flow leaves with a failed request.
    Loopback_site site;
    const Context ctx = site.context(today);
    auto log = std::make_shared<Recording_log>();
    site.forum().route("/f/search/res", [](const Served_request&) {
        Reply r;
        // 90 s is well past the 40 s upper limit, so the server cannot be the one that ends the
        // request.
        r.stream = [](Body_stream& s) { s.wait(90s); };
        return r;
    });
    QElapsedTimer timer;
    timer.start();
    const Flow_result result = key_word(ctx, QStringLiteral("群"), 7, log);
    const qint64 ms = timer.elapsed();
    QCOMPARE(result.failure, Flow_failure::results_request_failed);
    // The lower limit shows that the request ended on the silence limit and not on some quicker
    // error; it leaves one second of slack under 30 s.
    QVERIFY2(ms >= 29000 && ms < 40000, qPrintable(QString::number(ms)));
}

void Tst_failures::hostile_pictures_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("saved"); // -1: either, but whole if saved
    const QByteArray jpeg = jpeg_bytes(forum_picture({group_qr("HostileHostile_01")}));
    // Half a file may or may not decode far enough to show its code, so the count is left open and
    // only the bytes are checked.
    QTest::newRow("truncated jpeg") << jpeg.left(jpeg.size() / 2) << -1;
    QTest::newRow("zero bytes") << QByteArray() << 0;
    QTest::newRow("html as a picture")
        << QByteArray("<!DOCTYPE html><html><body>验证</body></html>") << 0;
    // 900 million pixels, or 3.6 GB at four bytes each, from a small file: it has to be refused
    // before a buffer of that size is made.
    QTest::newRow("30000 x 30000 png") << png_bomb(30000, 30000) << 0;
    QTest::newRow("gif with a group code")
        << gif_bytes(forum_picture({group_qr("GifGifGifGifGif_1")})) << 1;
    QTest::newRow("webp with a group code")
        << webp_bytes(forum_picture({group_qr("WebpWebpWebpWeb_1")})) << 1;
    // C0 and FF can occur nowhere in valid UTF-8, so the link has no valid text although its start
    // looks like a group link.
    QTest::newRow("code data claiming utf-8, not utf-8")
        << jpeg_bytes(
               forum_picture({qr_code_claiming_utf8("https://weixin.qq.com/g/\xC0\xAF\xFF")}))
        << 0;
    QTest::newRow("jpeg header, garbage after")
        << QByteArray("\xFF\xD8\xFF\xE0") + QByteArray(5000, '\x55') << 0;
}

void Tst_failures::hostile_pictures() {
    QFETCH(QByteArray, body);
    QFETCH(int, saved);
    Loopback_site site;
    const Context ctx = site.context(today);
    auto log = std::make_shared<Recording_log>();
    const QString sign = picture_sign(QStringLiteral("hostile"));
    site.add_picture(sign, body);
    const QString block = picture_markup(site.pictures().base(), sign);
    Page_reader reader;
    picture_pass(ctx, reader, Text_view::checked(block), QStringLiteral("2026-12-3"),
                 QStringLiteral("2026-12-16"), log);
    const QStringList files = files_in(QDir::currentPath());
    if (saved >= 0)
        QCOMPARE(int(files.size()), saved);
    for (const QString& f : files) { // never a temporary file, never part of a picture
        QVERIFY2(f.startsWith(QStringLiteral("img_ewm/2026-12-16/2026-12-3-")), qPrintable(f));
        // A saved picture is the download itself, not a re-encoded copy: a GIF stays the same GIF.
        QCOMPARE(read_file(f), body);
    }
}

void Tst_failures::hostile_pages_data() {
    QTest::addColumn<QByteArray>("list_body");
    QTest::addColumn<int>("failure");
    QTest::addColumn<int>("workers");
    const QString entry = QStringLiteral(
        "<div class=\"threadlist_title pull_left j_th_tit \"><a href=\"/p/1\">t</a></div>");
    // A long run of tag openers, then an entry that breaks off inside its link. Nothing matches,
    // so no worker starts, and the search must still come to an end.
    QTest::newRow("no closing tags")
        << QByteArray(300000, '<') +
               "<div class=\"threadlist_title pull_left j_th_tit \"><a href=\"/p/1"
        << int(Flow_failure::none) << 0;
    // The padding is the limit less the entry's length in bytes, so the page is exactly
    // max_body_bytes long and losing even its last byte would break the entry.
    QByteArray full(max_body_bytes - entry.toUtf8().size(), ' ');
    full.append(entry.toUtf8());
    // The route gives the same body for both list pages, and one entry on each makes 2 workers.
    QTest::newRow("32 MiB page, entry at its end") << full << int(Flow_failure::none) << 2;
    QTest::newRow("a byte over 32 MiB")
        << full + ' ' << int(Flow_failure::list_request_failed) << 0;
}

void Tst_failures::hostile_pages() {
    QFETCH(QByteArray, list_body);
    QFETCH(int, failure);
    QFETCH(int, workers);
    Loopback_site site;
    const Context ctx = site.context(today);
    auto log = std::make_shared<Recording_log>();
    site.forum().route("/f", [list_body](const Served_request&) {
        Reply r;
        r.body = list_body;
        return r;
    });
    // The thread breaks off inside the tag that opens its content, so the worker finds a date but
    // no post to read.
    site.forum().route("/p/1", [](const Served_request&) {
        Reply r;
        r.body = "<div class=\"post-tail-wrap\"><span class=\"tail-info\">2026-12-15 <div "
                 "id=\"post_content_";
        return r;
    });
    const Flow_result result =
        ba_content(ctx, QStringLiteral("群"), log, QStringLiteral("2026-12-16"), 7);
    if (int(result.failure) != failure)
        qWarning("the flow stopped on: %s", qPrintable(result.detail));
    QCOMPARE(int(result.failure), failure);
    QCOMPARE(ctx->workers->started(), long(workers));
    // Workers may outlive the flow that started them; looking for files before they are idle could
    // miss one.
    QVERIFY(ctx->workers->wait_idle(30s));
    QVERIFY(files_in(QDir::currentPath()).isEmpty());
}

QTEST_MAIN(Tst_failures)
#include "tst_failures.moc"
