// The update and notice check against a loopback HTTPS server, through the real window.
#include "http_client.h"
#include "loopback_site.h"
#include "notice_clicks.h"
#include "test_files.h"
#include "tk_app.h"
#include "update_check.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QUrl>

using namespace lumotra;
using namespace lumotra::test;
using namespace std::chrono_literals;

namespace {

// Everything the user would see, in order: notices, the browser opening, the program ending.
class Events : public QObject {
    Q_OBJECT
public:
    // One list takes entries from three places: the polling loop in manifests(), the URL handler
    // below and the end handler. A single comparison can therefore check order as well as content.
    QStringList seen;
public Q_SLOTS:
    // QDesktopServices calls this by its name, given as the string "open", so it has to stay a
    // slot taking one QUrl.
    void open(const QUrl& url) { seen.append(QStringLiteral("browser ") + url.toString()); }
};

// A marker, not a manifest: manifests() compares the row's body with it and then points the check
// at an address where no server is expected to listen.
constexpr char no_server[] = "#unreachable";

} // namespace

// The rows of manifests() run in this process with the program's end replaced by a recorded entry;
// the last test lets a separate process really end.
class Tst_update : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { http_global_init(); }
    void manifests_data();
    void manifests();
    void update_ends_the_program_process();
};

void Tst_update::manifests_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("events");
    const QString end = QStringLiteral("end");
    // Builds the same "notice title|text" form that the polling loop in manifests() records, so
    // the two must change together.
    const auto update = [](const char* message) {
        return QStringLiteral("notice 更新提醒|") + QString::fromUtf8(message);
    };
    const auto notice = [](const char* message) {
        return QStringLiteral("notice 提示|") + QString::fromUtf8(message);
    };
    const QString browser = QStringLiteral("browser https://example.com/dl");
    // A fourth line of exactly "0" means there is nothing to announce.
    QTest::newRow("equal version, no notice")
        << QByteArray("1.1\nhttps://example.com/dl\n有新版本\n0") << 200 << QStringList{};
    QTest::newRow("equal version, notice")
        << QByteArray("1.1\nhttps://example.com/dl\n有新版本\n今晚维护") << 200
        << QStringList{notice("今晚维护")};
    QTest::newRow("1.2") << QByteArray("1.2\nhttps://example.com/dl\n有新版本\n0") << 200
                         << QStringList{update("有新版本"), browser, end};
    QTest::newRow("2") << QByteArray("2\nhttps://example.com/dl\n有新版本\n0") << 200
                       << QStringList{update("有新版本"), browser, end};
    // As decimal numbers 1.10 and 1.1 would be equal; as text the longer one sorts later, so an
    // update is due.
    QTest::newRow("1.10 (1.1 is its beginning)")
        << QByteArray("1.10\nhttps://example.com/dl\n有新版本\n0") << 200
        << QStringList{update("有新版本"), browser, end};
    QTest::newRow("1.0 with notice") << QByteArray("1.0\nhttps://example.com/dl\n有新版本\n公告")
                                     << 200 << QStringList{notice("公告")};
    QTest::newRow("0.9 without notice")
        << QByteArray("0.9\nhttps://example.com/dl\n有新版本\n0") << 200 << QStringList{};
    QTest::newRow("empty first line")
        << QByteArray("\nhttps://example.com/dl\n有新版本\n0") << 200 << QStringList{};
    // Lines split at the line feed only, so each keeps its carriage return: "1.1\r" sorts after
    // "1.1". The expected address goes through QUrl to get the same encoding as the recorded one.
    QTest::newRow("crlf: 1.1\\r demands an update")
        << QByteArray("1.1\r\nhttps://example.com/dl\r\n有新版本\r\n0\r\n") << 200
        << QStringList{update("有新版本\r"),
                       QStringLiteral("browser ") +
                           QUrl(QStringLiteral("https://example.com/dl\r")).toString(),
                       end};
    QTest::newRow("crlf: 0\\r is a notice")
        << QByteArray("1.0\r\nhttps://example.com/dl\r\nx\r\n0\r\n") << 200
        << QStringList{notice("0\r")};
    // The literal is split because a hex escape takes every hex digit after it: the 1 of "1.1"
    // would otherwise join \xBF.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF"
                                                   "1.1\nhttps://example.com/dl\n有新版本\n0")
                                     << 200 << QStringList{update("有新版本"), browser, end};
    QTest::newRow("html error page, three lines or more")
        << QByteArray("<html>\n<head><title>502 Bad Gateway</title></head>\n<body>bad "
                      "gateway</body>\n</html>\n")
        << 502 << QStringList{update("<body>bad gateway</body>"), end};
    QTest::newRow("html error page, fewer lines")
        << QByteArray("<html><body>502</body></html>\n") << 502 << QStringList{};
    // Without a usable address the browser step drops out, but the program still ends.
    QTest::newRow("line 2 not a web address")
        << QByteArray("1.2\nftp://example.com/dl\n有新版本\n0") << 200
        << QStringList{update("有新版本"), end};
    QTest::newRow("update with exactly three lines")
        << QByteArray("1.2\nhttps://example.com/dl\n有新版本") << 200
        << QStringList{update("有新版本"), browser, end};
    QTest::newRow("update with two lines")
        << QByteArray("1.2\nhttps://example.com/dl") << 200 << QStringList{};
    QTest::newRow("notice branch with three lines")
        << QByteArray("1.0\nhttps://example.com/dl\n有新版本") << 200 << QStringList{};
    // The byte FF never occurs in UTF-8; the body is dropped although its first line asks for an
    // update.
    QTest::newRow("invalid utf-8")
        << QByteArray("1.2\nhttps://example.com/dl\n\xFF\xFE\n0") << 200 << QStringList{};
    QTest::newRow("unreachable server") << QByteArray(no_server) << 0 << QStringList{};
}

void Tst_update::manifests() {
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QStringList, events);
    Loopback_site site;
    site.forum().route("/yy/quorvane.txt", [body, status](const Served_request&) {
        Reply r;
        r.status = status;
        r.content_type = "text/plain; charset=GBK"; // declared charsets do not matter
        r.body = body;
        return r;
    });
    Settings settings = site.settings();
    settings.manifest_url = body == no_server
                                ? QStringLiteral("https://127.0.0.1:1/yy/quorvane.txt")
                                : site.forum().base() + QStringLiteral("/yy/quorvane.txt");
    const Context ctx = make_context(settings, std::make_shared<Test_clock>(QDate(2026, 12, 16)));

    // Declared before the window, so it is destroyed after it: the end handler holds a reference
    // to it.
    Events recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
    gui_Window w(ctx);
    w.build_window();
    w.bridge()->set_end_handler([&recorder] { recorder.seen.append(QStringLiteral("end")); });
    w.root->show();
    // Starts the check, so the URL and end handlers have to be in place by now.
    w.th3();
    // At most 500 rounds of 20 ms, about ten seconds plus the time spent on notices.
    for (int i = 0; i < 500; ++i) {
        while (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (!box->isVisible())
                break; // answered; Windows has not yet told Qt which window is modal now
            recorder.seen.append(QStringLiteral("notice ") + box->windowTitle() + QLatin1Char('|') +
                                 box->text());
            press_ok(box);
        }
        // Tested after the open notices are answered; qWait below keeps the event loop turning so
        // that new ones can appear.
        if (ctx->workers->running() == 0)
            break;
        QTest::qWait(20);
    }
    QVERIFY(ctx->workers->wait_idle(1s));
    QTest::qWait(50); // the browser and the end are queued to the UI thread
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QCOMPARE(recorder.seen, events);
    // Exactly one request per check: a repeated fetch would fail here.
    if (body != no_server)
        QCOMPARE(site.forum().count_requests("/yy/quorvane.txt"), 1);
}

void Tst_update::update_ends_the_program_process() {
    Loopback_site site;
    site.forum().route("/yy/quorvane.txt", [](const Served_request&) {
        Reply r;
        r.content_type = "text/plain";
        r.body = "1.2\nhttps://example.com/dl\n有新版本\n0";
        return r;
    });
    const QString ca_file = site.write_ca_file();
    QVERIFY(!ca_file.isEmpty());
    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(helper_program(QStringLiteral("window_driver")),
                  {QStringLiteral("answer-notices"),
                   site.forum().base() + QStringLiteral("/yy/quorvane.txt"), ca_file});
    QVERIFY(program.waitForStarted());
    // The result is kept and checked only after the output is read, so that a failure message can
    // include it.
    const bool ended = program.waitForFinished(20000);
    const QString output = QString::fromUtf8(program.readAll());
    QVERIFY2(
        ended,
        qPrintable(QStringLiteral("the program did not end after the update notice (%1 requests): ")
                       .arg(site.forum().count_requests("/yy/")) +
                   output));
    const qsizetype notice_at = output.indexOf(QStringLiteral("notice: 更新提醒|有新版本"));
    const qsizetype browser_at = output.indexOf(QStringLiteral("browser: https://example.com/dl"));
    // indexOf gives -1 for missing text, so with notice_at at 0 or more, the second condition also
    // proves that the browser line exists.
    QVERIFY2(notice_at >= 0 && browser_at > notice_at, qPrintable(output));
    // A crash also finishes the process, so the exit status is checked before the code.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

QTEST_MAIN(Tst_update)
#include "tst_update.moc"
