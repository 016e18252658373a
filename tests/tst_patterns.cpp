// The page patterns on fragments and whole pages shaped like the site's.
#include "charset_decoding.h"
#include "literal_search.h"
#include "page_patterns.h"
#include "site_pages.h"
#include "test_data.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

using namespace lumotra;
using namespace lumotra::test;
using namespace Qt::StringLiterals;

// Runs the page readers over sample pages and compares what they return with three independent
// answers: results written out by hand, the same patterns run through QRegularExpression, and
// captures that Python's re wrote to a JSON file. Further tests use very large pages, text that is
// not valid UTF-16, and the literal search against QStringView::indexOf. Page bytes go through
// decode_page, while bare strings are wrapped by Text_view::checked, and both end as a Text_view
// handed to a reader. The test slots share a single Page_reader. Several tests pick a reader by
// number or by its place in a list, so those orders must stay in step.
class Tst_patterns : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void list_entries_both_forms_data();
    void list_entries_both_forms();
    void thread_date_is_first_floors();
    void post_list_fragment_without_tails();
    void date_data();
    void date();
    void first_content_block_prefers_first_form();
    void search_results_from_gbk_page();
    void picture_signs_data();
    void picture_signs();
    void hostile_pages_data();
    void hostile_pages();
    void same_matches_as_reference_data();
    void same_matches_as_reference();
    void same_captures_as_python_re();
    void long_matches_data();
    void long_matches();
    void invalid_text_reads_as_no_match();
    void literal_search_finds_what_index_of_finds();
};

namespace {

// Entry i gets the link /p/(9000000000 + i), so entries(50) runs from /p/9000000000 to
// /p/9000000049, the two ends list_entries_both_forms looks for. The ids do not fit in 32 bits, so
// the sum has to be made in long long.
QList<List_entry> entries(int n) {
    QList<List_entry> out;
    for (int i = 0; i < n; ++i)
        out.append(
            {QStringLiteral("/p/%1").arg(9000000000LL + i), QStringLiteral("帖子%1").arg(i)});
    return out;
}

// Starts from bytes and a content type, so that these tests take in the decoding step as well as
// the patterns.
Page_text text_of(const QByteArray& utf8) {
    return decode_page(utf8, QStringLiteral("text/html; charset=UTF-8"));
}

// The suite runs on one thread, so one reader serves every call.
Page_reader reader;

// For strings that did not come out of decode_page. The check can fail: the view of a text with a
// lone surrogate reports valid() as false, and invalid_text_reads_as_no_match relies on that.
Text_view unknown(const QString& text) {
    return Text_view::checked(text);
}

// A template so that it takes whatever container a reader returns, as long as its elements can be
// read as Text_view. Order and duplicates are kept, which the picture sign tests depend on.
template <typename Views> QStringList strings(const Views& views) {
    QStringList out;
    for (const Text_view& v : views)
        out.append(v.toString());
    return out;
}

// No match becomes a null QString, which compares equal to an empty one. A test that must tell "no
// match" from "matched nothing" has to use list_of or look at the optional itself.
QString string_of(const std::optional<Text_view>& view) {
    return view ? view->toString() : QString();
}

} // namespace

void Tst_patterns::list_entries_both_forms_data() {
    QTest::addColumn<bool>("in_code_block");
    QTest::newRow("inline list") << false;
    QTest::newRow("list in hidden code block") << true;
}

// The same 50 entries must come out whether the list stands in the page directly or inside a
// hidden code block. Checking the count with the first and the last link shows that none was lost,
// added or moved at either end.
void Tst_patterns::list_entries_both_forms() {
    QFETCH(bool, in_code_block);
    const QByteArray page = list_page(QStringLiteral("手机"), entries(50), in_code_block);
    // Keeps the sample page large: if the page builder shrank its output, the test would still
    // find 50 entries but no longer in a page of this size.
    QVERIFY(page.size() > 320000);
    const Page_text text = text_of(page);
    const QList<Text_view> found = list_entries(reader, text.view());
    QCOMPARE(found.size(), 50); // the sticky entry with a line break in its class is not one
    QCOMPARE(string_of(entry_link(reader, found.first())), QStringLiteral("/p/9000000000"));
    QCOMPARE(string_of(entry_link(reader, found.last())), QStringLiteral("/p/9000000049"));
    // An entry without any href gives an empty optional rather than an empty link.
    QVERIFY(!entry_link(reader, unknown(QStringLiteral("<a title=\"no link\">x</a>"))));
}

// Three floors carry three different dates, so a reader that took a later floor's tail would show
// it by returning the 15th or the 16th instead of the 14th.
void Tst_patterns::thread_date_is_first_floors() {
    const QByteArray page = thread_page(
        QStringLiteral("群"), {{QStringLiteral("2026-12-14 10:21"), QStringLiteral("一楼")},
                               {QStringLiteral("2026-12-15 08:00"), QStringLiteral("二楼")},
                               {QStringLiteral("2026-12-16 09:30"), QStringLiteral("三楼")}});
    QVERIFY(page.size() > 370000);
    const Page_text text = text_of(page);
    const QList<Text_view> tails = tail_fragments(reader, text.view());
    QVERIFY(!tails.isEmpty());
    // The tail match runs from the first floor's tail into a later floor's; its first date
    // is still the first floor's.
    QCOMPARE(string_of(first_date(reader, tails.first())), QStringLiteral("2026-12-14"));
}

// With no post-tail-wrap in the page, the one fragment can only come from the post list pattern.
// It holds everything up to the first closing div, here the span with its date and time, and
// first_date then takes 2026-12-01 out of it.
void Tst_patterns::post_list_fragment_without_tails() {
    const QString page = QStringLiteral(
        "<div class=\"p_postlist\" id=\"j_p_postlist\"><span>2026-12-01 10:00</span></div>");
    const QList<Text_view> tails = tail_fragments(reader, unknown(page));
    QCOMPARE(tails.size(), 1);
    QCOMPARE(string_of(first_date(reader, tails.first())), QStringLiteral("2026-12-01"));
}

void Tst_patterns::date_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("date"); // empty: no match
    QTest::newRow("tail text") << QStringLiteral(
                                      "来自<a>Android客户端</a>3楼</span>2024-01-12 00:45")
                               << QStringLiteral("2024-01-12");
    QTest::newRow("one-digit parts")
        << QStringLiteral("2026-1-5 08:00") << QStringLiteral("2026-1-5");
    // Digits are any Unicode decimal digits, and the capture comes back as it stands in the page,
    // not turned into ASCII.
    QTest::newRow("full-width digits")
        << QStringLiteral("２０２６-１２-１４") << QStringLiteral("２０２６-１２-１４");
    // The pattern has no boundaries around it. "1202" is followed by 6 and not by a hyphen, so the
    // match starts one character later at 2026, and the day takes at most two digits, which leaves
    // the 9 behind: 2026-12-14.
    QTest::newRow("longer digit run")
        << QStringLiteral("12026-12-149") << QStringLiteral("2026-12-14");
    QTest::newRow("no date") << QStringLiteral("昨天 10:21") << QString();
}

// A row whose expected date is empty passes when first_date finds nothing, because string_of turns
// that into a null string.
void Tst_patterns::date() {
    QFETCH(QString, text);
    QFETCH(QString, date);
    QCOMPARE(string_of(first_date(reader, unknown(text))), date);
}

// content_blocks lists all matches of the one-space form before those of the clearfix form,
// whatever their order in the page, so the second floor comes first here. The loose form accepts
// both class endings and goes by page order, so it gives the first floor. Swapping one reader for
// the other would therefore change which floor's text is read.
void Tst_patterns::first_content_block_prefers_first_form() {
    // The first floor uses the clearfix form, the second the one-space form.
    const QByteArray bytes =
        thread_page(QStringLiteral("群"),
                    {{QStringLiteral("2026-12-14 10:21"), QStringLiteral("clearfix楼"), true},
                     {QStringLiteral("2026-12-15 08:00"), QStringLiteral("一空格楼"), false}});
    const Page_text page = text_of(bytes);
    const QStringList blocks = strings(content_blocks(reader, page.view()));
    QCOMPARE(blocks.size(), 2);
    QCOMPARE(blocks.first().trimmed(), QStringLiteral("一空格楼"));
    QCOMPARE(string_of(first_loose_content_block(reader, page.view())).trimmed(),
             QStringLiteral("clearfix楼"));
}

// The Chinese text goes through GBK, so the patterns only see what decode_page made of it. Links
// are returned as written in the markup: the query, the fragment and the &amp; entity stay as they
// are, and the date text keeps its time of day.
void Tst_patterns::search_results_from_gbk_page() {
    const QByteArray page = results_page(
        QStringLiteral("微信群"), {{QStringLiteral("/p/7001?pid=1001&amp;cid=0#1001"),
                                    QStringLiteral("一群"), QStringLiteral("2026-12-14 13:57")},
                                   {QStringLiteral("/p/7002?pid=1002&amp;cid=0#1002"),
                                    QStringLiteral("二群"), QStringLiteral("2026-12-01 09:00")}});
    const Page_text text = decode_page(page, QStringLiteral("text/html; charset=GBK"));
    const QList<Search_result> found = search_results(reader, text.view());
    QCOMPARE(found.size(), 2);
    QCOMPARE(found[0].link.toString(), QStringLiteral("/p/7001?pid=1001&amp;cid=0#1001"));
    QCOMPARE(found[0].date_text.toString(), QStringLiteral("2026-12-14 13:57"));
    QCOMPARE(found[1].date_text.toString(), QStringLiteral("2026-12-01 09:00"));
}

void Tst_patterns::picture_signs_data() {
    QTest::addColumn<QString>("block");
    QTest::addColumn<QStringList>("signs");
    const QString base = QStringLiteral("http://tiebapic.baidu.com");
    const QString a = picture_sign(QStringLiteral("a"));
    const QString b = picture_sign(QStringLiteral("b"));
    QTest::newRow("two pictures") << picture_markup(base, a) + QStringLiteral("文字<br>") +
                                         picture_markup(base, b)
                                  << QStringList{a, b};
    // Signs are neither sorted nor made unique: the same picture twice gives its sign twice.
    QTest::newRow("same sign twice")
        << picture_markup(base, a) + picture_markup(base, a) << QStringList{a, a};
    QTest::newRow("dots in host match anything")
        << QStringLiteral("http://tiebapicXbaiduYcom/forum/w%3D580/sign=abc.jpg")
        << QStringList{QStringLiteral("abc")};
    // Only a line feed counts as the end of a line for this pattern, so a carriage return is an
    // ordinary character and becomes part of the sign. The next row has the line feed, which lets
    // no match across it.
    QTest::newRow("carriage return inside a sign")
        << QStringLiteral("http://tiebapic.baidu.com/forum/w%3D580/sign=ab\rc.jpg")
        << QStringList{QStringLiteral("ab\rc")};
    QTest::newRow("line feed ends it")
        << QStringLiteral("http://tiebapic.baidu.com/forum/w%3D580/sign=ab\nc.jpg")
        << QStringList{};
    // The pattern is built for one host, so markup that differs only in its host must give
    // nothing.
    QTest::newRow("old picture host")
        << picture_markup(QStringLiteral("http://imgsrc.baidu.com"), a) << QStringList{};
    QTest::newRow("no pictures") << QStringLiteral("只有文字") << QStringList{};
    QString many;
    QStringList many_signs;
    for (int i = 0; i < 12; ++i) { // more than the signs keep room for without the heap
        many_signs.append(picture_sign(QString::number(i)));
        many += picture_markup(base, many_signs.last()) + QStringLiteral("<br>");
    }
    QTest::newRow("a dozen pictures") << many << many_signs;
}

void Tst_patterns::picture_signs() {
    QFETCH(QString, block);
    QFETCH(QStringList, signs);
    const Picture_pattern pattern(QStringLiteral("http://tiebapic.baidu.com"));
    QCOMPARE(strings(pattern.signs(reader, unknown(block))), signs);
}

// Pages of 5 MB built so that a plain backtracking search would retry from every one of
// ~100 000 openings to the end of the page. Each must read as "the matches before the hostile
// part, then nothing", promptly.
void Tst_patterns::hostile_pages_data() {
    // Picks both the entry of heads and the case of the switch in hostile_pages, so a new row
    // needs its number added in both places, at the same position in heads.
    QTest::addColumn<int>("pattern");
    QTest::addColumn<QString>("opening");
    QTest::addColumn<int>("found"); // matches in the well-formed head of the page
    QTest::newRow("list entry") << 0
                                << QStringLiteral(
                                       "<div class=\"threadlist_title pull_left j_th_tit \">")
                                << 1;
    QTest::newRow("entry link") << 1 << QStringLiteral("href=\"") << 1;
    QTest::newRow("tail info") << 2
                               << QStringLiteral(
                                      "<div class=\"post-tail-wrap\"><span class=\"tail-info\">")
                               << 1;
    QTest::newRow("post list") << 3
                               << QStringLiteral("<div class=\"p_postlist\" id=\"j_p_postlist\">")
                               << 1;
    QTest::newRow("content forms")
        << 4
        << QStringLiteral("<div id=\"post_content_1\" class=\"d_post_content j_d_post_content \" ")
        << 1;
    QTest::newRow("loose content form")
        << 5 << QStringLiteral("<div id=\"post_content_1\" class=\"d_post_content j_d_post_x ")
        << 1;
    QTest::newRow("search result")
        << 6
        << QStringLiteral(
               "<div class=\"s_post\"><span class=\"p_title\"><a href=\"/p/1\" class=\"bluelink\" ")
        << 1;
    QTest::newRow("picture") << 7
                             << QStringLiteral("http://tiebapic.baidu.com/forum/w%3D580/sign=ab")
                             << 1;
    // Never becomes a date: after "1234-12" the pattern wants a hyphen but finds 3, and the same
    // happens at each repetition.
    QTest::newRow("date") << 8 << QStringLiteral("1234-1234-") << 1;
}

void Tst_patterns::hostile_pages() {
    QFETCH(int, pattern);
    QFETCH(QString, opening);
    QFETCH(int, found);
    const QString pics = QStringLiteral("http://tiebapic.baidu.com");
    // Indexed by the pattern number. Each head holds one complete match for its pattern, which
    // shows that the reader still works on a page whose remainder is hostile, and not merely that
    // it gives up early.
    const QString heads[] = {
        QStringLiteral(
            "<div class=\"threadlist_title pull_left j_th_tit \"><a href=\"/p/1\">t</a></div>"),
        QStringLiteral("href=\"/p/1\""),
        QStringLiteral(
            "<div class=\"post-tail-wrap\"><span class=\"tail-info\">2026-12-01</span></div>"),
        QStringLiteral("<div class=\"p_postlist\" id=\"j_p_postlist\">x</div>"),
        QStringLiteral("<div id=\"post_content_1\" class=\"d_post_content j_d_post_content \" "
                       "style=\"display:;\">x</div>"),
        QStringLiteral("<div id=\"post_content_1\" class=\"d_post_content j_d_post_content \" "
                       "style=\"display:;\">x</div>"),
        QStringLiteral("<div class=\"s_post\"><span class=\"p_title\"><a href=\"/p/1\" "
                       "class=\"bluelink\">t</a>"
                       "<font class=\"p_green p_date\">2026-12-01 10:00</font>        </div>"),
        picture_markup(pics, picture_sign(QStringLiteral("head"))),
        QStringLiteral("2026-12-01"),
    };
    QString page = heads[pattern];
    // The loop below may pass 5 * 1024 * 1024 characters by less than one opening. Each opening is
    // shorter than 200 characters, so the page is never moved while it grows.
    page.reserve(5 * 1024 * 1024 + 200);
    while (page.size() < 5 * 1024 * 1024)
        page += opening;
    const Text_view text = unknown(page);
    // No row expects -1, so a pattern number that has a head but no case fails instead of passing
    // by chance.
    int n = -1;
    switch (pattern) {
    case 0:
        n = static_cast<int>(list_entries(reader, text).size());
        break;
    case 1:
        // entry_link returns at most one match, so found can only be 0 or 1 here. The same holds
        // for the loose content block and the date.
        n = entry_link(reader, text).has_value() ? 1 : 0;
        break;
    case 2:
    case 3:
        // Shared by two patterns, because tail_fragments collects matches of both. Each head has
        // the markup of just one of them, so the count of 1 still belongs to the pattern under
        // test.
        n = static_cast<int>(tail_fragments(reader, text).size());
        break;
    case 4:
        n = static_cast<int>(content_blocks(reader, text).size());
        break;
    case 5:
        n = first_loose_content_block(reader, text).has_value() ? 1 : 0;
        break;
    case 6:
        n = static_cast<int>(search_results(reader, text).size());
        break;
    case 7:
        n = static_cast<int>(Picture_pattern(pics).signs(reader, text).size());
        break;
    case 8:
        n = first_date(reader, text).has_value() ? 1 : 0;
        break;
    }
    QCOMPARE(n, found);
}

namespace {

// The reference: each pattern exactly as the site's pages are read by it, through
// QRegularExpression, without any of the search shortcuts.
QStringList reference_all(
    const QString& pattern, const QString& text,
    QRegularExpression::PatternOptions options = QRegularExpression::DotMatchesEverythingOption,
    int groups = 1) {
    QStringList out;
    QRegularExpressionMatchIterator it = QRegularExpression(pattern, options).globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Starts at 1 to leave out the whole match. With two groups the captures are laid out flat
        // as link, date, link, date, the same order in which read_all appends the fields of each
        // Search_result.
        for (int g = 1; g <= groups; ++g)
            out.append(m.captured(g));
    }
    return out;
}

// captured(1) is a null string when nothing matches, the same value string_of gives for an empty
// optional, so the two sides agree on "no match".
QString reference_first(
    const QString& pattern, const QString& text,
    QRegularExpression::PatternOptions options = QRegularExpression::DotMatchesEverythingOption) {
    return QRegularExpression(pattern, options).match(text).captured(1);
}

// The capture is lazy and may run over line breaks, but it ends at the first closing div, nested
// or not: from "a<div>b</div>c</div>" it keeps "a<div>b".
const QString list_entry_pattern =
    QStringLiteral(R"re(<div class="threadlist_title pull_left j_th_tit ">(.*?)</div>)re");
const QString entry_link_pattern = QStringLiteral(R"re(href="(.*?)")re");
// Other markup may stand between the wrapper and the tail-info span. A wrapper without a span of
// its own therefore runs on to the next span in the page, however far away.
const QString tail_pattern = QStringLiteral(
    R"re(<div class="post-tail-wrap">.*?<span class="tail-info">(.*?)</span></div>)re");
const QString post_list_pattern =
    QStringLiteral(R"re(<div class="p_postlist" id="j_p_postlist">(.*?)</div>)re");
const QString date_pattern = QStringLiteral(R"re((\d{4}-\d{1,2}-\d{1,2}))re");
// This form has exactly one space after j_d_post_content, and the next pattern has two spaces and
// then clearfix. Neither matches the other's markup, so joining their results never lists a block
// twice.
const QString content_first_pattern =
    QStringLiteral(R"re(<div id="post_content_.*?" class="d_post_content j_d_post_content " )re"
                   R"re(style="display:;">(.*?)</div>)re");
const QString content_second_pattern =
    QStringLiteral(R"re(<div id="post_content_.*?" class="d_post_content j_d_post_content  )re"
                   R"re(clearfix" style="display:;">(.*?)</div>)re");
// Takes anything between "j_d_post_" and the style attribute, so it matches both strict forms and
// also classes that neither of them knows.
const QString content_loose_pattern =
    QStringLiteral(R"re(<div id="post_content_.*?" class="d_post_content j_d_post_.*?)re"
                   R"re(style="display:;">(.*?)</div>)re");
// The eight spaces before the closing div are part of the pattern. markup_pieces has a variant
// with one space fewer, which must not complete a result.
const QString search_result_pattern =
    QStringLiteral(R"re(<div class="s_post"><span class="p_title"><a.*?href="(.*?)" )re"
                   R"re(class="bluelink".*?<font class="p_green p_date">(.*?)</font>)re"
                   R"re(        </div>)re");
// Goes into the reference pattern without escaping, so its dots match any character, as the "dots
// in host" row of picture_signs_data expects of Picture_pattern.
const QString picture_base = QStringLiteral("http://tiebapic.baidu.com");

// Every pattern over `text`, one line per pattern, through the program's reader.
QStringList read_all(const QString& text) {
    // The ten lines must stay in the order of reference_read_all, since the two lists are compared
    // by position. Joining the captures hides the difference between no match and one empty
    // capture; captures_of keeps it.
    const Text_view page = unknown(text);
    QStringList out;
    out << strings(list_entries(reader, page)).join(u'|');
    out << string_of(entry_link(reader, page));
    out << strings(tail_fragments(reader, page)).join(u'|');
    out << string_of(first_date(reader, page));
    out << strings(content_blocks(reader, page)).join(u'|');
    out << string_of(first_loose_content_block(reader, page));
    QStringList results;
    for (const Search_result& r : search_results(reader, page))
        results << r.link.toString() << r.date_text.toString();
    out << results.join(u'|');
    out << strings(Picture_pattern(picture_base).signs(reader, page)).join(u'|');
    // The readers for a first match are run apart from those that list every match, and the
    // reference takes the head of the full list for them. A shortcut that stops early must
    // therefore still choose the same match.
    out << string_of(first_tail_fragment(reader, page));
    out << string_of(first_content_block(reader, page));
    return out;
}

// The same through the reference.
QStringList reference_read_all(const QString& text) {
    QStringList out;
    out << reference_all(list_entry_pattern, text).join(u'|');
    out << reference_first(entry_link_pattern, text);
    // All tail matches come first, then all post list matches, not the order in the page. A post
    // list that opens before the first tail is still listed after it.
    out << (reference_all(tail_pattern, text) + reference_all(post_list_pattern, text)).join(u'|');
    // \d matches only ASCII digits without this option, and the full-width dates among the pieces
    // would then differ. It replaces the default dot option, which has no effect here because the
    // pattern has no dot.
    out << reference_first(date_pattern, text, QRegularExpression::UseUnicodePropertiesOption);
    out << (reference_all(content_first_pattern, text) +
            reference_all(content_second_pattern, text))
               .join(u'|');
    out << reference_first(content_loose_pattern, text);
    out << reference_all(search_result_pattern, text,
                         QRegularExpression::DotMatchesEverythingOption, 2)
               .join(u'|');
    // (*LF) has to be the very start of the pattern to be taken as a setting. It makes the line
    // feed the only line end, and without DotMatchesEverythingOption the dot stops there but
    // passes over a carriage return.
    out << reference_all(QStringLiteral("(*LF)") + picture_base +
                             QStringLiteral("/forum/w%3D580/sign=(.*?).jpg"),
                         text, QRegularExpression::NoPatternOption)
               .join(u'|');
    // value(0) gives an empty string when neither pattern matched, where indexing an empty list
    // would fail.
    out << (reference_all(tail_pattern, text) + reference_all(post_list_pattern, text)).value(0);
    out << (reference_all(content_first_pattern, text) +
            reference_all(content_second_pattern, text))
               .value(0);
    return out;
}

// Pieces of the site's markup, near-misses included, for pages stitched at random.
QStringList markup_pieces() {
    const QString sign = picture_sign(QStringLiteral("p"));
    // Near-misses differ from real markup by very little, such as a missing space inside the
    // class. "12345-6-789" does hold a date, 2345-6-78, and the emoji takes two UTF-16 units, so
    // positions counted in characters would go wrong after it.
    return {
        QStringLiteral("<div class=\"threadlist_title pull_left j_th_tit \">"),
        QStringLiteral("<div class=\"threadlist_title pull_left j_th_tit\">"),
        QStringLiteral("<a rel=\"noreferrer\" href=\"/p/12345\" title=\"群\">群</a>"),
        QStringLiteral("href=\""),
        QStringLiteral("\""),
        QStringLiteral("</div>"),
        QStringLiteral("</span></div>"),
        QStringLiteral("<div class=\"post-tail-wrap\">"),
        QStringLiteral("<span class=\"tail-info\">"),
        QStringLiteral("<div class=\"p_postlist\" id=\"j_p_postlist\">"),
        QStringLiteral("2026-12-14 10:21"),
        QStringLiteral("２０２６-１-５"),
        QStringLiteral("12345-6-789"),
        QStringLiteral("<div id=\"post_content_1\" class=\"d_post_content j_d_post_content \" "),
        QStringLiteral("<div id=\"post_content_2\" class=\"d_post_content j_d_post_content  "
                       "clearfix\" "),
        QStringLiteral("class=\"d_post_content j_d_post_x "),
        QStringLiteral("style=\"display:;\">"),
        QStringLiteral("<div class=\"s_post\"><span class=\"p_title\"><a"),
        QStringLiteral(" href=\"/p/7001?pid=1&amp;cid=0#1\" class=\"bluelink\""),
        QStringLiteral("<font class=\"p_green p_date\">"),
        QStringLiteral("</font>        </div>"),
        QStringLiteral("</font>       </div>"),
        picture_markup(picture_base, sign),
        picture_base + QStringLiteral("/forum/w%3D580/sign="),
        QStringLiteral(".jpg"),
        QStringLiteral("\n"),
        QStringLiteral("\r\n"),
        QStringLiteral("文字😀"),
        QStringLiteral("<br>"),
    };
}

} // namespace

void Tst_patterns::same_matches_as_reference_data() {
    QTest::addColumn<QString>("text");
    const QList<Floor> floors = {
        {QStringLiteral("2026-12-14 10:21"),
         QStringLiteral("一楼") + picture_markup(picture_base, picture_sign(QStringLiteral("a"))),
         true},
        {QStringLiteral("2026-12-15 08:00"), QStringLiteral("二楼"), false}};
    QTest::newRow("list page")
        << text_of(list_page(QStringLiteral("手机"), entries(50), true)).text();
    QTest::newRow("thread page") << text_of(thread_page(QStringLiteral("群"), floors)).text();
    QTest::newRow("results page")
        << decode_page(results_page(QStringLiteral("微信群"),
                                    {{QStringLiteral("/p/7001?pid=1&amp;cid=0#1"),
                                      QStringLiteral("一群"), QStringLiteral("2026-12-14 13:57")},
                                     {QStringLiteral("/p/7002"), QStringLiteral("二群"),
                                      QStringLiteral("2026-12-01")}}),
                       QStringLiteral("text/html; charset=GBK"))
               .text();
    // Openings that never close, after one good match: the shortcuts must give up exactly
    // where a plain search finds nothing more.
    const QStringList pieces = markup_pieces();
    // Each piece is repeated behind the piece that follows it in the list, and the modulo puts the
    // first piece in front of the last one's repetitions.
    for (qsizetype i = 0; i < pieces.size(); ++i)
        QTest::addRow("repeated piece %lld", static_cast<long long>(i))
            << pieces[(i + 1) % pieces.size()] + pieces[i].repeated(300);
    // Pages stitched from the pieces at random (fixed seed, so a failure repeats).
    QRandomGenerator random(20261216);
    // bounded(60) gives 0 to 59, so a page has 5 to 64 pieces. The seed fixes the pages only as
    // long as the pieces stay the same: adding or moving one changes what the draws pick.
    for (int n = 0; n < 300; ++n) {
        QString page;
        const int count = 5 + static_cast<int>(random.bounded(60));
        for (int k = 0; k < count; ++k)
            page += pieces[random.bounded(static_cast<int>(pieces.size()))];
        QTest::addRow("stitched %d", n) << page;
    }
}

// Both lists have one string per reader, so the index QCOMPARE reports for the first difference
// tells which reader disagrees.
void Tst_patterns::same_matches_as_reference() {
    QFETCH(QString, text);
    QCOMPARE(read_all(text), reference_read_all(text));
}

namespace {

// Unlike string_of, keeps "no match" (an empty list) apart from a match that captured nothing (a
// list with one empty string).
QStringList list_of(const std::optional<Text_view>& view) {
    return view ? QStringList{view->toString()} : QStringList();
}

// Every reader over `text`, one list of captures each, in the order the reference writes them.
QList<QStringList> captures_of(const QString& text) {
    // The position in the returned list is the reader number that same_captures_as_python_re
    // reports, and must be the same as in the "reads" array of the JSON file.
    const Text_view page = unknown(text);
    QStringList results;
    for (const Search_result& r : search_results(reader, page))
        results << r.link.toString() << r.date_text.toString();
    return {strings(list_entries(reader, page)),
            list_of(entry_link(reader, page)),
            strings(tail_fragments(reader, page)),
            list_of(first_date(reader, page)),
            strings(content_blocks(reader, page)),
            list_of(first_loose_content_block(reader, page)),
            results,
            strings(Picture_pattern(picture_base).signs(reader, page)),
            list_of(first_tail_fragment(reader, page)),
            list_of(first_content_block(reader, page))};
}

} // namespace

// Pages stitched at random, and what Python's re captures in them
// (tests/reference/pattern_reference.py, run by the build).
void Tst_patterns::same_captures_as_python_re() {
    QFile file(test_data(QStringLiteral("pattern_reference.json")));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QJsonArray cases = QJsonDocument::fromJson(file.readAll()).array();
    QVERIFY(cases.size() > 1000);
    int compared = 0;
    for (const QJsonValue& c : cases) {
        const QString page = c[u"page"_s].toString();
        QList<QStringList> expected;
        for (const QJsonValue& read : c[u"reads"_s].toArray())
            expected.append(read.toVariant().toStringList());
        const QList<QStringList> got = captures_of(page);
        if (got != expected) {
            for (qsizetype r = 0; r < got.size(); ++r) {
                QVERIFY2(
                    got[r] == expected.value(r),
                    qPrintable(QStringLiteral("case %1, reader %2: got [%3], re gives [%4]")
                                   .arg(compared)
                                   .arg(r)
                                   .arg(got[r].join(u"]["_s), expected.value(r).join(u"]["_s))));
            }
        }
        ++compared;
    }
}

void Tst_patterns::long_matches_data() {
    // Selects the case in long_matches. The page there is the "before" text, a long run of x, and
    // the "after" text, so the two must enclose exactly the captured part.
    QTest::addColumn<int>("reader_kind");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    // Each capture is past PCRE2's default match limit (10,000,000 steps).
    QTest::newRow("list entry") << 0 << u"<div class=\"threadlist_title pull_left j_th_tit \">"_s
                                << u"</div>"_s;
    QTest::newRow("content block, first form")
        << 1
        << u"<div id=\"post_content_1\" class=\"d_post_content j_d_post_content \" style=\"display:;\">"_s
        << u"</div>"_s;
    // The class attribute is never closed, so only the loose pattern can match.
    QTest::newRow("content block, loose form")
        << 2
        << u"<div id=\"post_content_1\" class=\"d_post_content j_d_post_x style=\"display:;\">"_s
        << u"</div>"_s;
    QTest::newRow("search result date")
        << 3
        << u"<div class=\"s_post\"><span class=\"p_title\"><a href=\"/p/1\" class=\"bluelink\" "
           u"<font class=\"p_green p_date\">"_s
        << u"</font>        </div>"_s;
    QTest::newRow("picture sign") << 4 << picture_base + u"/forum/w%3D580/sign="_s << u".jpg"_s;
}

void Tst_patterns::long_matches() {
    QFETCH(int, reader_kind);
    QFETCH(QString, before);
    QFETCH(QString, after);
    // As long as a capture can be: a page of 32 MiB (the body limit) in ASCII.
    constexpr qsizetype length = 32 * 1024 * 1024 - 300;
    // The 300 characters taken off the length leave room for the markup around the capture, so the
    // whole page stays within 32 MiB. The run of x holds nothing that could end a match early, so
    // the capture must be exactly that long; a reader that stopped at some limit would give
    // another size.
    const QString page = u"<html>"_s + before + QString(length, u'x') + after + u"</html>"_s;
    const Page_text text = Page_text::checked(page);
    qsizetype got = -1;
    switch (reader_kind) {
    case 0:
        got = list_entries(reader, text.view()).value(0).size();
        break;
    case 1:
        got = first_content_block(reader, text.view()).value_or(Text_view()).size();
        break;
    case 2:
        got = first_loose_content_block(reader, text.view()).value_or(Text_view()).size();
        break;
    case 3:
        // Measures the second capture. The link before it is short, so only the date has to reach
        // across the long run.
        got = search_results(reader, text.view()).value(0).date_text.size();
        break;
    case 4:
        got = Picture_pattern(picture_base).signs(reader, text.view()).value(0).size();
        break;
    }
    QCOMPARE(got, length);
}

void Tst_patterns::invalid_text_reads_as_no_match() {
    // A lone surrogate in text of unknown origin: like PCRE2 itself, no pattern matches.
    const QString text = QStringLiteral("href=\"/p/1\" 2026-12-14 ") + QChar(0xD800);
    const Text_view view = Text_view::checked(text);
    QVERIFY(!view.valid());
    // The link and the date both stand before the bad character. A reader that returned its first
    // find without regard to the validity of the whole text would give them here.
    QVERIFY(!entry_link(reader, view));
    QVERIFY(!first_date(reader, view));
    // QRegularExpression refuses such a subject as a whole, so the reference finds nothing either,
    // and all ten lines must be empty on both sides.
    QCOMPARE(read_all(text), reference_read_all(text));
}

void Tst_patterns::literal_search_finds_what_index_of_finds() {
    // Texts of a few characters, so that near-misses, overlaps and every position relative to
    // the eight-at-a-time steps occur; the needles end in rare and in common characters.
    const QStringList needles = {
        u"<div id=\"post_content_"_s, u"href=\""_s, u"<a"_s, u"x"_s, u"ab_"_s,
        u"</font>        </div>"_s};
    const QString alphabet = u"<ab_\" =/x群"_s;
    QRandomGenerator random(42);
    for (const QString& needle : needles) {
        // Built once and used for 300 texts, so a search that kept anything from one text to the
        // next would show up as well.
        const Literal_search search(needle);
        for (int n = 0; n < 300; ++n) {
            QString text;
            const int length = static_cast<int>(random.bounded(80));
            for (int k = 0; k < length; ++k) {
                // Random characters alone would almost never spell out the longer needles, so
                // about one draw in twelve adds the whole needle. The text can therefore be much
                // longer than the number of draws.
                if (random.bounded(12) == 0)
                    text += needle;
                else
                    text += alphabet[random.bounded(static_cast<int>(alphabet.size()))];
            }
            // Starts from every position, including the end of the text and one past it, where
            // indexOf gives -1 and find must do the same. An empty text is tried from 0 and from
            // 1.
            for (qsizetype from = 0; from <= text.size() + 1; ++from)
                QCOMPARE(search.find(text, from), QStringView(text).indexOf(needle, from));
        }
    }
}

// Runs the tests with a QCoreApplication, since nothing here needs a display. The moc include
// below is needed because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(Tst_patterns)
#include "tst_patterns.moc"
