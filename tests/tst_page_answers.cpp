// The same answer served to a list page, a thread page and a results page reads the same way
// for all three: read, an empty page, or a failed request. The answer decides the reading,
// never the kind of page.
#include "compression.h"
#include "gn_function.h"
#include "http_client.h"
#include "loopback_site.h"
#include "recording_log.h"

#include <QTest>

using namespace lumotra;
using namespace lumotra::test;
using namespace std::chrono_literals;

namespace {

const QDate today(2026, 12, 16);

enum class Reading { read, empty, failed };

const char* name_of(Reading r) {
    return r == Reading::read ? "read" : r == Reading::empty ? "empty page" : "failed request";
}

// One page that every kind of page finds its own part in, markup first, then text that does
// not compress to nearly nothing (so that half of its stream still holds the markup).
QByteArray page_for_every_reader() {
    QByteArray page =
        "<html><body>\n"
        "<div class=\"threadlist_title pull_left j_th_tit \"><a href=\"/p/1\">t</a></div>\n"
        "<div class=\"post-tail-wrap\"><span class=\"tail-info\">2026-12-15 10:00</span></div>\n"
        "<div id=\"post_content_1\" class=\"d_post_content j_d_post_content \" "
        "style=\"display:;\">block</div>\n"
        "<div class=\"s_post\"><span class=\"p_title\"><a href=\"/p/1\" class=\"bluelink\">t</a>"
        "</span><font class=\"p_green p_date\">2026-12-15 10:00</font>        </div>\n";
    for (int i = 0; i < 4000; ++i)
        page += QByteArray::number(i * 7919 % 10007) + ' ';
    return page + "</body></html>";
}

struct Answer {
    QByteArray body;
    std::vector<std::pair<std::string, std::string>> headers;
};

Reply reply_of(const Answer& a) {
    Reply r;
    r.content_type = "application/octet-stream"; // a type the server never compresses itself
    r.body = a.body;
    r.headers = a.headers;
    return r;
}

} // namespace

Q_DECLARE_METATYPE(Answer)
Q_DECLARE_METATYPE(Reading)

class Tst_page_answers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { http_global_init(); }
    void every_page_reads_an_answer_alike_data();
    void every_page_reads_an_answer_alike();
};

void Tst_page_answers::every_page_reads_an_answer_alike_data() {
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<Reading>("reading");
    const QByteArray page = page_for_every_reader();
    const QByteArray gz = compress(page, 31);
    using H = std::vector<std::pair<std::string, std::string>>;
    const H gzip = {{"Content-Encoding", "gzip"}};
    QTest::newRow("plain") << Answer{page, {}} << Reading::read;
    QTest::newRow("gzip") << Answer{gz, gzip} << Reading::read;
    QTest::newRow("deflate, zlib-wrapped")
        << Answer{compress(page, 15), {{"Content-Encoding", "deflate"}}} << Reading::read;
    QTest::newRow("deflate, raw") << Answer{compress(page, -15), {{"Content-Encoding", "deflate"}}}
                                  << Reading::read;
    QTest::newRow("gzip, Content-Length: 0") << Answer{{}, gzip} << Reading::empty;
    QTest::newRow("gzip twice, two header lines")
        << Answer{compress(gz, 31), {{"Content-Encoding", "gzip"}, {"Content-Encoding", "gzip"}}}
        << Reading::read;
    QTest::newRow("gzip twice, one list")
        << Answer{compress(gz, 31), {{"Content-Encoding", "gzip, gzip"}}} << Reading::read;
    QTest::newRow("none") << Answer{page, {{"Content-Encoding", "none"}}} << Reading::read;
    // Not asked for (Accept-Encoding names gzip and deflate only), on every build.
    QTest::newRow("br") << Answer{page, {{"Content-Encoding", "br"}}} << Reading::failed;
    QTest::newRow("gzip without its trailer") << Answer{gz.chopped(8), gzip} << Reading::read;
    QTest::newRow("gzip cut in half") << Answer{gz.left(gz.size() / 2), gzip} << Reading::read;
    QTest::newRow("says gzip, is not") << Answer{page, gzip} << Reading::failed;
    // Two members: the markup is all in the second, so a reader that stops after the first
    // finds nothing. Python's gzip reads both.
    const QByteArray filler = QByteArray(2000, ' ') + "<html>";
    QTest::newRow("gzip in two members")
        << Answer{compress(filler, 31) + compress(page, 31), gzip} << Reading::read;
    // Once a member has come whole, what follows it and is not a whole member ends the body.
    const QByteArray broken_member =
        compress(filler, 31).chopped(8) + "\xff\xff\xff\xff" + compress(filler, 31).right(4);
    QTest::newRow("gzip, second member broken")
        << Answer{gz + broken_member, gzip} << Reading::read;
    QTest::newRow("gzip, then a line break") << Answer{gz + "\r\n", gzip} << Reading::read;
    QTest::newRow("gzip, then a comment") << Answer{gz + "<!-- cache -->", gzip} << Reading::read;
    QTest::newRow("gzip, first member broken")
        << Answer{gz.chopped(8) + "\xff\xff\xff\xff" + gz.right(4), gzip} << Reading::failed;
    // 40 MB of zeros in about 40 KB: past the body limit once decoded.
    QTest::newRow("bomb") << Answer{compress(QByteArray(40 * 1024 * 1024, '\0'), 31), gzip}
                          << Reading::failed;
    QTest::newRow("over the cap") << Answer{page + QByteArray(max_body_bytes, ' '), {}}
                                  << Reading::failed;
}

void Tst_page_answers::every_page_reads_an_answer_alike() {
    QFETCH(Answer, answer);
    QFETCH(Reading, reading);
    Loopback_site site;
    const Context ctx = site.context(today);
    auto log = std::make_shared<Recording_log>();
    site.forum().route("/f", [&](const Served_request&) { return reply_of(answer); });
    site.forum().route("/p/1", [&](const Served_request&) { return reply_of(answer); });
    site.forum().route("/p/2", [&](const Served_request&) { return reply_of(answer); });
    // The search's first results page is the answer; the next one has no results.
    site.forum().route("/f/search/res", [&](const Served_request& req) {
        return req.param("pn") == "1" ? reply_of(answer) : reply_of({"<html></html>", {}});
    });
    const QString base = site.settings().forum_base;

    Page_reader reader;
    const List_page list = response_data(ctx, reader, base + QStringLiteral("/f?kw=a"));
    const Reading as_list = !list.fetched            ? Reading::failed
                            : list.entries.isEmpty() ? Reading::empty
                                                     : Reading::read;

    const Thread_page thread =
        response_tie(ctx, base + QStringLiteral("/p/2"), Content_form::forum);
    const Reading as_thread = !thread.fetched                    ? Reading::failed
                              : thread.empty                     ? Reading::empty
                              : thread.block && thread.tail_info ? Reading::read
                                                                 : Reading::failed;

    const Flow_result search = key_word(ctx, QStringLiteral("a"), 7, log);
    QVERIFY(ctx->workers->wait_idle(60s));
    const Reading as_results = search.failure == Flow_failure::results_request_failed
                                   ? Reading::failed
                               : !search.ok()                 ? Reading::failed
                               : ctx->workers->started() == 0 ? Reading::empty
                                                              : Reading::read;

    const QByteArray seen = QByteArray("list page: ") + name_of(as_list) +
                            ", thread page: " + name_of(as_thread) +
                            ", results page: " + name_of(as_results) + " (" + list.error.toUtf8() +
                            search.detail.toUtf8() + ")";
    QVERIFY2(as_list == reading && as_thread == reading && as_results == reading, seen.constData());
    if (reading == Reading::read) {
        QCOMPARE(thread.block->text(), QStringLiteral("block"));
        QCOMPARE(*thread.tail_info, QStringLiteral("2026-12-15"));
    }
}

QTEST_MAIN(Tst_page_answers)
#include "tst_page_answers.moc"
