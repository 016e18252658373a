// The forum and keyword flows against a loopback site: pacing, stops, notices, failures,
// and whole collections that save pictures.
#include "code_pictures.h"
#include "gn_function.h"
#include "heap_return.h"
#include "http_client.h"
#include "loopback_site.h"
#include "picture_check.h"
#include "process_memory.h"
#include "recording_log.h"
#include "site_pages.h"
#include "test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace lumotra;
using namespace lumotra::test;
using namespace std::chrono_literals;

namespace {

const QDate today(2026, 12, 16); // cutoff 2026-12-09

// A flow's outcome as a failure message says what stopped it.
QByteArray outcome(const Flow_result& r) {
    // The last arg call fills %2 and %3 in one step, so a percent sign with a digit inside the
    // forum name is not taken for a placeholder.
    return QStringLiteral("failure %1 on \"%2\": %3")
        .arg(static_cast<int>(r.failure))
        .arg(r.line, r.detail)
        .toUtf8();
}

// The content type is left at Reply's default, which already declares UTF-8.
Reply utf8_page(const QByteArray& body) {
    Reply r;
    r.body = body;
    return r;
}

// Only declares the charset: the body must already be in GBK, as nothing is converted here.
Reply gbk_page(const QByteArray& body) {
    Reply r;
    r.content_type = "text/html; charset=GBK";
    r.body = body;
    return r;
}

// The body is not empty but has no entries, so a flow that reads it finds an ordinary page with
// nothing in it.
Reply status_page(int status) {
    Reply r;
    r.status = status;
    r.body = "<html><body>error</body></html>";
    return r;
}

// Callers pass the request's own target, so the address redirects to itself until the client gives
// up. That takes 31 requests: the first one and 30 redirects.
Reply redirect_loop(const std::string& path) {
    Reply r;
    r.status = 302;
    r.headers = {{"Location", path}};
    return r;
}

// Entries with consecutive thread ids: 3 entries from 200 give /p/200, /p/201 and /p/202. Separate
// ranges for the two list pages keep their threads apart in the log.
QList<List_entry> numbered_entries(int n, int first_id) {
    QList<List_entry> out;
    for (int i = 0; i < n; ++i)
        out.append({QStringLiteral("/p/%1").arg(first_id + i), QStringLiteral("帖子%1").arg(i)});
    return out;
}

// The opening post is older than the cutoff and the reply is inside the window. A worker must go
// by the first date and skip the thread, however recent the last reply is.
QByteArray old_thread() {
    return thread_page(QStringLiteral("旧帖"),
                       {{QStringLiteral("2026-12-01 08:00"), QStringLiteral("旧")},
                        {QStringLiteral("2026-12-15 08:00"), QStringLiteral("顶")}});
}

// The flows return while their workers may still be fetching. Tests call this before they read the
// workers' requests, log lines or files; false means that some were still busy after 60 s.
bool idle(const Context& ctx) {
    return ctx->workers->wait_idle(60s);
}

// Gives, for each recorded sleep, how many workers had been started by then. A sleep of any length
// but 5 s turns the whole result into {-1}, which matches no expected list, so one comparison
// checks the number, the place and the length of the sleeps.
QList<long> sleep_marks(const Test_clock& clock) {
    QList<long> out;
    for (const Test_clock::Sleep& s : clock.sleeps()) {
        if (s.seconds != 5)
            return {-1};
        out.append(s.workers_started);
    }
    return out;
}

} // namespace

// The flow tests share one shape: set routes on a Loopback_site, run a flow on the test's own
// thread, let the workers finish, then compare the outcome with what the servers, the clock and
// the log recorded. The memory test at the end stands apart and uses no site.
class Tst_flows : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { http_global_init(); }
    void forum_bursts_and_addresses();
    void one_entry_page_still_sleeps();
    void keyword_bursts_and_addresses();
    void empty_forum_blocked_twice_keyword_still_runs();
    void keyword_search_stops_data();
    void keyword_search_stops();
    void list_request_failure_leaves_flow();
    void forum_collection_end_to_end();
    void keyword_collection_end_to_end();
    void freed_memory_goes_back_while_workers_run();
};

// Checks the pacing of the forum flow and the exact addresses it asks for. Every thread is an old
// one, so the workers end after one page and no picture gets in the way of the counts.
void Tst_flows::forum_bursts_and_addresses() {
    Loopback_site site;
    const Context ctx = site.context(today);
    auto log = std::make_shared<Recording_log>();
    // pn counts entries, not pages: 0 is the first page with 50 entries, and the next request,
    // pn=50, gets 3.
    site.forum().route("/f", [](const Served_request& req) {
        const bool first = req.param("pn") == "0";
        return utf8_page(list_page(QStringLiteral("手机"),
                                   numbered_entries(first ? 50 : 3, first ? 100 : 200), true));
    });
    site.forum().route_prefix("/p/", [](const Served_request&) { return utf8_page(old_thread()); });

    const Flow_result result =
        ba_content(ctx, QStringLiteral("手机"), log, QStringLiteral("2026-12-16"), 7);
    QVERIFY2(result.ok(), outcome(result).constData());
    // Page one: 1, 10, 10, 10, 10, 9 workers, a sleep after each burst but the last; then
    // page two's first worker and its sleep.
    QCOMPARE(sleep_marks(*site.clock()), (QList<long>{1, 11, 21, 31, 41, 51}));
    // 50 workers for the first page and 3 for the second. The last two start without a sleep after
    // them, which is why the marks end at 51.
    QCOMPARE(ctx->workers->started(), 53L);
    QVERIFY(idle(ctx));

    std::vector<std::string> list_targets;
    for (const Served_request& r : site.forum().requests()) {
        if (r.path == "/f") {
            list_targets.push_back(r.target);
            // The constant is a whole header line; 12 is the length of its "User-Agent: " part,
            // and the rest is the value the server sees.
            QCOMPARE(r.header("User-Agent"), std::string(header_user_agent + 12));
        }
    }
    // The targets are compared as sent, before decoding, which fixes the order of the parameters
    // and the UTF-8 percent-encoding of the forum name.
    QCOMPARE(list_targets, (std::vector<std::string>{"/f?kw=%E6%89%8B%E6%9C%BA&ie=utf-8&pn=0",
                                                     "/f?kw=%E6%89%8B%E6%9C%BA&ie=utf-8&pn=50"}));
    QCOMPARE(site.forum().count_requests("/p/"), 53);
    // One skip line for each of the 53 old threads, so no worker ended in another way.
    QCOMPARE(log->count(skip_text(7)), 53);
    QCOMPARE(log->count(site.forum().base() + QStringLiteral("/p/100")), 1);
    QVERIFY(log->notices().isEmpty());
    // The picture folder must not even be created when there is nothing to save.
    QVERIFY(!QDir(QStringLiteral("img_ewm")).exists());
}

// The first worker of a page is a burst of its own and is followed by a sleep, also when it is the
// page's only one. With one entry on each of two pages the sleeps come after workers 1 and 2.
void Tst_flows::one_entry_page_still_sleeps() {
    Loopback_site site;
    const Context ctx = site.context(today);
    auto log = std::make_shared<Recording_log>();
    site.forum().route("/f", [](const Served_request& req) {
        return utf8_page(list_page(QStringLiteral("a"),
                                   numbered_entries(1, req.param("pn") == "0" ? 1 : 2), false));
    });
    {
        const Flow_result r =
            ba_content(ctx, QStringLiteral("a"), log, QStringLiteral("2026-12-16"), 7);
        QVERIFY2(r.ok(), outcome(r).constData());
    }
    QCOMPARE(sleep_marks(*site.clock()), (QList<long>{1, 2}));
    QVERIFY(idle(ctx));
}

// The same checks for the keyword flow, which has ten results to a page, counts its pages from 1
// and sends the keyword in GBK.
void Tst_flows::keyword_bursts_and_addresses() {
    Loopback_site site;
    const Context ctx = site.context(today);
    auto log = std::make_shared<Recording_log>();
    site.forum().route("/f/search/res", [](const Served_request& req) {
        QList<Result_entry> results;
        const bool first = req.param("pn") == "1";
        for (int i = 0; i < 10; ++i) {
            // On the second page the first result is from the last minute before the cutoff day.
            // It stops the flow there, and the nine newer results behind it start no worker.
            const QString date = first || i > 0 ? QStringLiteral("2026-12-15 10:00")
                                                : QStringLiteral("2026-12-08 23:59");
            // %2 stands twice in the pattern and one arg call fills both: the first result is
            // /p/500?pid=900&amp;cid=0#900.
            results.append({QStringLiteral("/p/%1?pid=%2&amp;cid=0#%2").arg(500 + i).arg(900 + i),
                            QStringLiteral("群%1").arg(i), date});
        }
        return gbk_page(results_page(QStringLiteral("手机"), results));
    });
    const Flow_result result = key_word(ctx, QStringLiteral("手机"), 7, log);
    QVERIFY2(result.ok(), outcome(result).constData());
    QCOMPARE(sleep_marks(*site.clock()), (QList<long>{1, 9})); // 1, 8, 1
    // All ten come from the first page: one, a sleep, eight, a sleep, and the last one.
    QCOMPARE(ctx->workers->started(), 10L);
    QVERIFY(idle(ctx));
    std::vector<std::string> targets;
    // Thread requests from the workers are mixed in between, so the search requests are picked out
    // by path. The flow makes them one after another, which keeps their order.
    for (const Served_request& r : site.forum().requests()) {
        if (r.path == "/f/search/res")
            targets.push_back(r.target);
    }
    // The keyword is the same as in the forum test, but its two characters take four bytes in GBK
    // where UTF-8 needs six. A second page is asked for and no third.
    QCOMPARE(
        targets,
        (std::vector<std::string>{
            "/f/search/res?isnew=1&kw=&qw=%CA%D6%BB%FA&rn=10&pn=1&sd=&ed=&sm=1&only_thread=1",
            "/f/search/res?isnew=1&kw=&qw=%CA%D6%BB%FA&rn=10&pn=2&sd=&ed=&sm=1&only_thread=1"}));
    // The link is sent as written in the page, &amp; and all.
    QCOMPARE(log->count(site.forum().base() + QStringLiteral("/p/500?pid=900&amp;cid=0#900")), 1);
    QVERIFY(log->notices().isEmpty());
}

// Two ways for a forum page to be blocked, a normal status without entries and a 403, each give
// one notice. Neither is a failure, so the keyword flow can run after it in the same context.
void Tst_flows::empty_forum_blocked_twice_keyword_still_runs() {
    Loopback_site site;
    const Context ctx = site.context(today);
    auto log = std::make_shared<Recording_log>();
    site.forum().route("/f", [](const Served_request& req) {
        if (req.param("pn") == "0") // a verification page: status 200, no entries
            return utf8_page("<html><body><div class=\"vcode\">请输入验证码</div></body></html>");
        return status_page(403);
    });
    site.forum().route("/f/search/res", [](const Served_request&) {
        return gbk_page(results_page(QStringLiteral("a"), {}));
    });
    {
        const Flow_result r =
            ba_content(ctx, QStringLiteral("a"), log, QStringLiteral("2026-12-16"), 7);
        QVERIFY2(r.ok(), outcome(r).constData());
    }
    {
        const Flow_result r = key_word(ctx, QStringLiteral("a"), 7, log);
        QVERIFY2(r.ok(), outcome(r).constData());
    }
    // Counted after both flows: the two are the forum's, and the keyword flow's empty result page
    // adds none.
    QCOMPARE(log->notices().size(), 2);
    for (const Recorded_notice& n : log->notices()) {
        QCOMPARE(n.title, QStringLiteral("提示"));
        QCOMPARE(n.message, blocked_text);
    }
    QCOMPARE(log->lines(), (QStringList{blocked_text, blocked_text}));
    // An empty result page ends the search at once; no second page is asked for.
    QCOMPARE(site.forum().count_requests("/f/search/res"), 1);
    // Sleeps only pace the workers, and none was started.
    QVERIFY(site.clock()->sleeps().isEmpty());
}

// Each row gives the dates on the result pages and the requests, workers and failure they must
// lead to. The number of requests shows on which page the flow stopped, the number of workers how
// many results it took before that.
void Tst_flows::keyword_search_stops_data() {
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QList<QStringList>>("pages"); // page n+1; "#500": that status, last repeats
    QTest::addColumn<int>("requests");
    // The column is a long, so the rows write 0L and 1L: Qt Test wants the exact type of the
    // column.
    QTest::addColumn<long>("workers");
    QTest::addColumn<int>("failure");
    const QString n = QStringLiteral("2026-12-15 10:00");
    // One minute before the cutoff day begins, the closest a result can come to the window at this
    // precision and still be too old.
    const QString old = QStringLiteral("2026-12-08 23:59");
    const QString e500 = QStringLiteral("#500");
    const int ok = static_cast<int>(Flow_failure::none);
    // One worker for the first result; the second one stops the flow, so neither the third nor the
    // next page is reached.
    QTest::newRow("first old result stops, newer after it ignored")
        << QStringLiteral("a") << QList<QStringList>{{n, old, n}, {n}} << 1 << 1L << ok;
    // The cutoff day belongs to the window from its first minute.
    QTest::newRow("cutoff day with a time counts")
        << QStringLiteral("a") << QList<QStringList>{{QStringLiteral("2026-12-09 00:00"), old}} << 1
        << 1L << ok;
    // By the calendar this date is months before the cutoff, yet it is expected to get a worker.
    // As text, 2026-9 sorts after 2026-12.
    QTest::newRow("one-digit month is within the window")
        << QStringLiteral("a") << QList<QStringList>{{QStringLiteral("2026-9-1 08:00"), old}} << 1
        << 1L << ok;
    // An empty date ends the flow normally, just like an old one. Text that is there but holds no
    // date is a failure instead, as a later row has it.
    QTest::newRow("empty date text stops")
        << QStringLiteral("a") << QList<QStringList>{{n, QString(), n}} << 1 << 1L << ok;
    // Two requests: the second page comes back empty and ends the search.
    QTest::newRow("page without results stops")
        << QStringLiteral("a") << QList<QStringList>{{n}, {}} << 2 << 1L << ok;
    // The single entry repeats for every page, so the flow would go on failing; it gives up after
    // the third.
    QTest::newRow("three failed pages in a row stop")
        << QStringLiteral("a") << QList<QStringList>{{e500}} << 3 << 0L << ok;
    // Two failures, a good page, two more failures, then an old result: four failures in all, but
    // the good page starts the count again, so the flow reaches page six.
    QTest::newRow("failed pages not in a row go on")
        << QStringLiteral("a") << QList<QStringList>{{e500}, {e500}, {n}, {e500}, {e500}, {old}}
        << 6 << 1L << ok;
    // The same fresh result on every page would keep the search going for ever; it ends after 100
    // pages, with one worker from each.
    QTest::newRow("page bound") << QStringLiteral("a") << QList<QStringList>{{n}} << 100 << 100L
                                << ok;
    // The first result has already started its worker when the second, dated "yesterday" in words,
    // stops the flow.
    QTest::newRow("result in window without a date")
        << QStringLiteral("a") << QList<QStringList>{{n, QStringLiteral("昨天 10:00")}} << 1 << 1L
        << static_cast<int>(Flow_failure::result_without_date);
    // The keyword cannot be written into the address, so the flow fails before it sends a request.
    QTest::newRow("keyword outside gbk") << QStringLiteral("群€") << QList<QStringList>{{n}} << 0
                                         << 0L << static_cast<int>(Flow_failure::keyword_not_gbk);
    // 31 requests are one fetch with its redirects. A fetch that fails ends the flow at once,
    // while pages with a bad status are tolerated until three come in a row.
    QTest::newRow("results request fails")
        << QStringLiteral("a") << QList<QStringList>{{QStringLiteral("#loop")}} << 31 << 0L
        << static_cast<int>(Flow_failure::results_request_failed);
}

void Tst_flows::keyword_search_stops() {
    QFETCH(QString, keyword);
    QFETCH(QList<QStringList>, pages);
    QFETCH(int, requests);
    QFETCH(long, workers);
    QFETCH(int, failure);
    Loopback_site site;
    const Context ctx = site.context(today);
    auto log = std::make_shared<Recording_log>();
    site.forum().route("/f/search/res", [pages](const Served_request& req) {
        // pn counts from 1, the list from 0. The min makes the last entry answer all later pages:
        // with two entries, pn=5 gets the second.
        const qsizetype index =
            std::min<qsizetype>(std::stoi(req.param("pn")) - 1, pages.size() - 1);
        const QStringList& dates = pages[index];
        // A marker counts only when it is alone in its list. An empty list is no marker and gives
        // a page without results.
        if (dates == QStringList{QStringLiteral("#500")})
            return status_page(500);
        if (dates == QStringList{QStringLiteral("#loop")})
            return redirect_loop(req.target);
        QList<Result_entry> results;
        for (qsizetype i = 0; i < dates.size(); ++i)
            results.append({QStringLiteral("/p/%1").arg(i), QStringLiteral("群"), dates[i]});
        return gbk_page(results_page(QStringLiteral("a"), results));
    });
    const Flow_result result = key_word(ctx, keyword, 7, log);
    QCOMPARE(static_cast<int>(result.failure), failure);
    // The outcome names the keyword on success too, not only after a failure.
    QCOMPARE(result.line, keyword);
    QCOMPARE(site.forum().count_requests("/f/search/res"), requests);
    QCOMPARE(ctx->workers->started(), workers);
    QVERIFY(idle(ctx));
    QVERIFY(log->notices().isEmpty()); // the keyword flow and its workers never raise one
}

// A list page that cannot be fetched stops the forum flow and is reported through the result
// alone, with nothing in the log and no notice. This differs from a blocked page, which is logged
// and passed over.
void Tst_flows::list_request_failure_leaves_flow() {
    Loopback_site site;
    const Context ctx = site.context(today);
    auto log = std::make_shared<Recording_log>();
    site.forum().route("/f", [](const Served_request& req) { return redirect_loop(req.target); });
    const Flow_result result =
        ba_content(ctx, QStringLiteral("手机"), log, QStringLiteral("2026-12-16"), 7);
    QCOMPARE(result.failure, Flow_failure::list_request_failed);
    QCOMPARE(result.line, QStringLiteral("手机"));
    QVERIFY(!result.detail.isEmpty());
    // Had the second page been tried as well, there would be 62 requests.
    QCOMPARE(site.forum().count_requests("/f"), 31); // the first page only
    QVERIFY(log->lines().isEmpty());
    QVERIFY(log->notices().isEmpty());
}

// Seven threads on two list pages, one for each way a worker can end: a picture saved (1 and 6),
// too old (2), blocked (3 and 4), and a failed or broken answer (5 and 7). The checks at the end
// count the files, log lines, notices and picture requests these must add up to.
void Tst_flows::forum_collection_end_to_end() {
    Loopback_site site;
    const Context ctx = site.context(today);
    auto log = std::make_shared<Recording_log>();
    const QString pics = site.pictures().base();
    const QString group_sign = picture_sign(QStringLiteral("group"));
    const QString plain_sign = picture_sign(QStringLiteral("plain"));
    const QString later_sign = picture_sign(QStringLiteral("later floor"));
    const QString clearfix_sign = picture_sign(QStringLiteral("clearfix"));
    const QByteArray group_jpeg = jpeg_bytes(forum_picture({group_qr("ForumForumForum_1")}));
    const QByteArray clearfix_jpeg = jpeg_bytes(forum_picture({group_qr("ClearfixClearfix-2")}));
    site.add_picture(group_sign, group_jpeg);
    // A readable code that links elsewhere: the picture is fetched and scanned but not saved.
    site.add_picture(plain_sign, jpeg_bytes(forum_picture({qr_code("https://example.com/shop")})));
    // This one does hold a group code, so a worker that read past the first post would show up as
    // a third file.
    site.add_picture(later_sign, jpeg_bytes(forum_picture({group_qr("LaterFloorLaterF")})));
    site.add_picture(clearfix_sign, clearfix_jpeg);

    site.forum().route("/f", [](const Served_request& req) {
        if (req.param("pn") == "0")
            return utf8_page(list_page(QStringLiteral("群"),
                                       {{QStringLiteral("/p/1"), QStringLiteral("三天前的群")},
                                        {QStringLiteral("/p/2"), QStringLiteral("旧帖")},
                                        {QStringLiteral("/p/3"), QStringLiteral("被拒")},
                                        {QStringLiteral("/p/4"), QStringLiteral("空页")},
                                        {QStringLiteral("/p/5"), QStringLiteral("打不开")}},
                                       true));
        return utf8_page(list_page(QStringLiteral("群"),
                                   {{QStringLiteral("/p/6"), QStringLiteral("一位月份")},
                                    {QStringLiteral("/p/7"), QStringLiteral("坏压缩")}},
                                   false));
    });
    site.forum().route("/p/1", [=](const Served_request&) {
        return utf8_page(
            thread_page(QStringLiteral("三天前的群"),
                        {{QStringLiteral("2026-12-13 10:21"), QStringLiteral("加群看图<br>") +
                                                                  picture_markup(pics, group_sign) +
                                                                  picture_markup(pics, plain_sign)},
                         {QStringLiteral("2026-12-14 08:00"), picture_markup(pics, later_sign)}}));
    });
    site.forum().route("/p/2", [](const Served_request&) { return utf8_page(old_thread()); });
    // A worker treats a refused thread and an empty one alike: both are logged as blocked and
    // raise a notice.
    site.forum().route("/p/3", [](const Served_request&) { return status_page(403); });
    site.forum().route("/p/4", [](const Served_request&) { return utf8_page(QByteArray()); });
    // The fetch itself fails here, so the worker ends without a notice.
    site.forum().route("/p/5", [](const Served_request& req) { return redirect_loop(req.target); });
    site.forum().route("/p/6", [=](const Served_request&) {
        return utf8_page(thread_page(
            QStringLiteral("一位月份"),
            {{QStringLiteral("2026-12-9 23:00"), picture_markup(pics, clearfix_sign), true},
             {QStringLiteral("2026-12-10 08:00"), QStringLiteral("顶"), true}}));
    });

    site.forum().route("/p/7", [](const Served_request&) {
        // Says gzip, is not: a broken answer, which ends the worker silently.
        Reply r = utf8_page(QByteArray("<html>not gzip</html>"));
        // httplib may compress text answers by itself; with this type it leaves the body alone,
        // and the false header below is the only encoding given.
        r.content_type = "application/octet-stream";
        r.headers = {{"Content-Encoding", "gzip"}};
        return r;
    });

    // The folder date is the program's start date, whatever the thread's date.
    const QString time1 = QStringLiteral("2026-12-15");
    {
        // The date passed in is a day before the context's own day, so the folder name shows which
        // of the two was used.
        const Flow_result r = ba_content(ctx, QStringLiteral("群"), log, time1, 7);
        QVERIFY2(r.ok(), outcome(r).constData());
    }
    QVERIFY(idle(ctx));

    const QStringList files = files_in(QDir::currentPath());
    // The names are in text order, where 2026-12-13 comes before 2026-12-9. The day in a file name
    // is the opening post's, written as the page has it, without a leading zero.
    QCOMPARE(files.size(), 2);
    QVERIFY2(files[0].startsWith(QStringLiteral("img_ewm/2026-12-15/2026-12-13-")),
             qPrintable(files[0]));
    QVERIFY2(files[1].startsWith(QStringLiteral("img_ewm/2026-12-15/2026-12-9-")),
             qPrintable(files[1]));
    QFile saved(files[0]);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The file is the picture exactly as the server sent it.
    QCOMPARE(saved.readAll(), group_jpeg);

    const QString forum = site.forum().base();
    // The address is logged once for every thread, whatever became of it.
    for (int id = 1; id <= 7; ++id)
        QCOMPARE(log->count(forum + QStringLiteral("/p/%1").arg(id)), 1);
    QCOMPARE(log->count(picture_address(pics, group_sign)), 1);
    QCOMPARE(log->count(picture_address(pics, plain_sign)), 1);
    QCOMPARE(log->count(picture_address(pics, later_sign)), 0); // only the first content block
    // Thread 2 only. Thread 6 opens on the cutoff day itself and still counts.
    QCOMPARE(log->count(skip_text(7)), 1);
    // The 403 and the empty page; not the failed request nor the broken body.
    QCOMPARE(log->count(blocked_text), 2);
    QCOMPARE(log->notices().size(), 2);
    // The line gives the file's name without its folders.
    QCOMPARE(log->count(group_code_found + files[0].section(QLatin1Char('/'), -1)), 1);
    // The group, plain and clearfix pictures, each fetched once.
    QCOMPARE(site.pictures().count_requests("/forum/"), 3);
    for (const Served_request& r :
         site.pictures().requests()) // pictures go without the browser header
        QCOMPARE(r.header("User-Agent"), std::string());
}

// Three results: one with a group code, one refused with a 403 and one too old. The old one stops
// the search, so two threads and a single result page are asked for.
void Tst_flows::keyword_collection_end_to_end() {
    Loopback_site site;
    const Context ctx = site.context(today);
    auto log = std::make_shared<Recording_log>();
    const QString pics = site.pictures().base();
    const QString sign = picture_sign(QStringLiteral("kw group"));
    site.add_picture(sign, jpeg_bytes(forum_picture({group_qr("KeywordKeyword_12")})));
    site.forum().route("/f/search/res", [](const Served_request& req) {
        if (req.param("pn") != "1")
            return gbk_page(results_page(QStringLiteral("微信群"), {}));
        return gbk_page(results_page(QStringLiteral("微信群"),
                                     {{QStringLiteral("/p/71?pid=1&amp;cid=0#1"),
                                       QStringLiteral("群一"), QStringLiteral("2026-12-12 13:57")},
                                      {QStringLiteral("/p/72?pid=2&amp;cid=0#2"),
                                       QStringLiteral("被拒"), QStringLiteral("2026-12-11 10:00")},
                                      {QStringLiteral("/p/73?pid=3&amp;cid=0#3"),
                                       QStringLiteral("旧"), QStringLiteral("2026-11-30 10:00")}}));
    });
    // The route matches although the result's link has a query and a fragment: the server compares
    // the path alone.
    site.forum().route("/p/71", [=](const Served_request&) {
        // The clearfix form: only the loose pattern of the keyword flow reads it.
        return utf8_page(thread_page(QStringLiteral("群一"), {{QStringLiteral("2026-12-12 13:57"),
                                                               picture_markup(pics, sign), true}}));
    });
    site.forum().route("/p/72", [](const Served_request&) { return status_page(403); });

    {
        const Flow_result r = key_word(ctx, QStringLiteral("微信群"), 7, log);
        QVERIFY2(r.ok(), outcome(r).constData());
    }
    QVERIFY(idle(ctx));
    const QStringList files = files_in(QDir::currentPath());
    QCOMPARE(files.size(), 1);
    // Named after the result's date, in the folder of the day the keyword flow began.
    QVERIFY2(files[0].startsWith(QStringLiteral("img_ewm/2026-12-16/2026-12-12-")),
             qPrintable(files[0]));
    QVERIFY(log->notices().isEmpty());
    // The 403 leaves no trace in the log, whereas a forum worker would have reported it as
    // blocked.
    QCOMPARE(log->count(blocked_text), 0);
    QCOMPARE(site.forum().count_requests("/p/"), 2);
    QCOMPARE(site.forum().count_requests("/f/search/res"), 1);
}

void Tst_flows::freed_memory_goes_back_while_workers_run() {
    LUMOTRA_SKIP_UNDER_WINE_IF(true, "Wine's heap keeps freed blocks resident, also after _heapmin "
                                     "(tests/wine/heap_compact.c); Windows decommits them");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("a sanitizer's allocator replaces the C library's: what this measures is not there");
#endif
    // Threads fill memory with blocks and free all but one in sixteen: the free pages lie
    // between blocks still in use, where the heap keeps them unless told.
    constexpr std::size_t block = 4000, blocks = 8000, makers = 4; // 128 MB in all
    constexpr std::size_t expected = 64u << 20;
    std::vector<std::vector<void*>> kept(makers);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < makers; ++t) {
        threads.emplace_back([&kept, t] {
            std::vector<void*> all(blocks);
            for (void*& p : all) {
                p = std::malloc(block);
                std::memset(p, 1, block);
            }
            for (std::size_t i = 0; i < blocks; ++i) {
                if (i % 16 == 0)
                    kept[t].push_back(all[i]);
                else
                    std::free(all[i]);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    const std::size_t before = resident_bytes();
    std::size_t now = before;
    {
        const Heap_return_watch worker_running;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 5000 && before - std::min(before, now) < expected) {
            std::this_thread::sleep_for(100ms);
            now = resident_bytes();
        }
    }
    for (const std::vector<void*>& blocks_kept : kept) {
        for (void* p : blocks_kept)
            std::free(p);
    }
    QVERIFY2(
        before - std::min(before, now) >= expected,
        qPrintable(QStringLiteral("resident %1 MB, then %2 MB").arg(before >> 20).arg(now >> 20)));
}

QTEST_MAIN(Tst_flows)
#include "tst_flows.moc"
