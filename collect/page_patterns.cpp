#include "page_patterns.h"

namespace lumotra {

namespace {

constexpr auto dot_all = QRegularExpression::DotMatchesEverythingOption;

// Every pattern here is literal text joined by lazy `.*?`. Once such a pattern has matched a
// literal and failed on what follows, no later start or longer stretch can succeed (any later
// candidate would need the same missing text further on), so a (*COMMIT) after each literal
// ends the search there instead of retrying from every later position. The matches found are
// exactly those of the plain pattern; only the hopeless retries are gone, which keeps the scan
// of a hostile page linear instead of quadratic.
QString with_commits(QString pattern) {
    pattern.replace(QStringLiteral("(.*?)"), QStringLiteral("\x01"));
    pattern.replace(QStringLiteral(".*?"), QStringLiteral("(*COMMIT).*?"));
    pattern.replace(QStringLiteral("\x01"), QStringLiteral("(*COMMIT)(.*?)"));
    return pattern;
}

QRegularExpression compiled(const QString& pattern, QRegularExpression::PatternOptions options) {
    QRegularExpression re(with_commits(pattern), options);
    re.optimize();
    return re;
}

const QRegularExpression& list_entry_re() {
    static const QRegularExpression re = compiled(
        QStringLiteral(R"re(<div class="threadlist_title pull_left j_th_tit ">(.*?)</div>)re"),
        dot_all);
    return re;
}

const QRegularExpression& entry_link_re() {
    static const QRegularExpression re = compiled(QStringLiteral(R"re(href="(.*?)")re"), dot_all);
    return re;
}

const QRegularExpression& tail_info_re() {
    static const QRegularExpression re = compiled(
        QStringLiteral(
            R"re(<div class="post-tail-wrap">.*?<span class="tail-info">(.*?)</span></div>)re"),
        dot_all);
    return re;
}

const QRegularExpression& post_list_re() {
    static const QRegularExpression re = compiled(
        QStringLiteral(R"re(<div class="p_postlist" id="j_p_postlist">(.*?)</div>)re"), dot_all);
    return re;
}

const QRegularExpression& date_re() {
    // \d is any Unicode decimal digit, as the site's text may hold full-width digits.
    static const QRegularExpression re = compiled(QStringLiteral(R"re((\d{4}-\d{1,2}-\d{1,2}))re"),
                                                  QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression& content_first_re() {
    static const QRegularExpression re = compiled(
        QStringLiteral(R"re(<div id="post_content_.*?" class="d_post_content j_d_post_content " )re"
                       R"re(style="display:;">(.*?)</div>)re"),
        dot_all);
    return re;
}

const QRegularExpression& content_second_re() {
    static const QRegularExpression re = compiled(
        QStringLiteral(R"re(<div id="post_content_.*?" class="d_post_content j_d_post_content  )re"
                       R"re(clearfix" style="display:;">(.*?)</div>)re"),
        dot_all);
    return re;
}

const QRegularExpression& content_loose_re() {
    static const QRegularExpression re = compiled(
        QStringLiteral(R"re(<div id="post_content_.*?" class="d_post_content j_d_post_.*?)re"
                       R"re(style="display:;">(.*?)</div>)re"),
        dot_all);
    return re;
}

const QRegularExpression& search_result_re() {
    static const QRegularExpression re = compiled(
        QStringLiteral(R"re(<div class="s_post"><span class="p_title"><a.*?href="(.*?)" )re"
                       R"re(class="bluelink".*?<font class="p_green p_date">(.*?)</font>)re"
                       R"re(        </div>)re"),
        dot_all);
    return re;
}

QStringList all_captures(const QRegularExpression& re, const QString& text) {
    QStringList out;
    QRegularExpressionMatchIterator it = re.globalMatch(text);
    while (it.hasNext())
        out.append(it.next().captured(1));
    return out;
}

std::optional<QString> first_capture(const QRegularExpression& re, const QString& text) {
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1);
}

} // namespace

QStringList list_entries(const QString& list_page) {
    return all_captures(list_entry_re(), list_page);
}

std::optional<QString> entry_link(const QString& entry) {
    return first_capture(entry_link_re(), entry);
}

QStringList tail_fragments(const QString& thread_page) {
    return all_captures(tail_info_re(), thread_page) + all_captures(post_list_re(), thread_page);
}

std::optional<QString> first_date(const QString& text) {
    return first_capture(date_re(), text);
}

QStringList content_blocks(const QString& thread_page) {
    return all_captures(content_first_re(), thread_page) +
           all_captures(content_second_re(), thread_page);
}

std::optional<QString> first_loose_content_block(const QString& thread_page) {
    return first_capture(content_loose_re(), thread_page);
}

QList<Search_result> search_results(const QString& results_page) {
    QList<Search_result> out;
    QRegularExpressionMatchIterator it = search_result_re().globalMatch(results_page);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out.append({m.captured(1), m.captured(2)});
    }
    return out;
}

QRegularExpression picture_pattern(const QString& picture_base) {
    // (*LF): only a line feed ends a line, so "." still matches a carriage return.
    return compiled(QStringLiteral("(*LF)") + picture_base +
                        QStringLiteral("/forum/w%3D580/sign=(.*?).jpg"),
                    QRegularExpression::NoPatternOption);
}

QStringList picture_signs(const QRegularExpression& pattern, const QString& block) {
    // No token of the picture pattern matches a line feed, so no match spans lines; matching
    // line by line keeps the (*COMMIT) reasoning valid within each line.
    QStringList out;
    for (QStringView line : QStringView(block).split(QLatin1Char('\n')))
        out += all_captures(pattern, line.toString());
    return out;
}

} // namespace lumotra
