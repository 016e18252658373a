#include "page_patterns.h"

#include "page_text.h"

#include <functional>

namespace lumotra {

namespace {

constexpr auto dot_all = QRegularExpression::DotMatchesEverythingOption;

// Every page pattern is literal text joined by lazy `.*?`. Once such a pattern has matched a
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

// PCRE2 checks the whole subject for valid UTF-16 on every call, which makes many calls over
// one page quadratic. Checked once here, the calls can skip it; a text that is not valid
// UTF-16 keeps the check (PCRE2 must not see it unchecked).

QRegularExpression::MatchOptions unchecked_if_valid(const QString& text) {
    // Pages almost never hold a surrogate; only a text that does gets the full pairing check.
    const bool valid = !holds_surrogates(text) || QStringView(text).isValidUtf16();
    return valid ? QRegularExpression::DontCheckSubjectStringMatchOption
                 : QRegularExpression::NoMatchOption;
}

// The plain text a page pattern opens with: everything before its first lazy `.*?`.
QString literal_opening(const QString& pattern) {
    qsizetype cut = pattern.indexOf(QStringLiteral(".*?"));
    if (cut > 0 && pattern[cut - 1] == QLatin1Char('('))
        --cut;
    return pattern.left(cut);
}

// A page pattern that opens with plain text up to its first `.*?`. A match can only start
// where that text stands, so candidates are found with a string search (much faster on HTML,
// where PCRE2 would try every "<") and the regex starts there; it cannot match earlier, so
// it matches there or, having reached its (*COMMIT), nowhere after. (An anchored match would
// say the same but leaves PCRE2's JIT for its interpreter.)
class Page_pattern {
public:
    Page_pattern(const QString& pattern, QRegularExpression::PatternOptions options)
        : re_(compiled(pattern, options)), prefix_(literal_opening(pattern)) {}

    // Every match, left to right without overlap.
    void each(const QString& text,
              const std::function<void(const QRegularExpressionMatch&)>& take) const {
        const auto options = unchecked_if_valid(text);
        qsizetype from = 0;
        while (from <= text.size()) {
            const qsizetype at = QStringView(text).indexOf(prefix_, from);
            if (at < 0)
                return;
            const QRegularExpressionMatch m =
                re_.match(text, at, QRegularExpression::NormalMatch, options);
            if (!m.hasMatch())
                return;
            take(m);
            from = std::max(m.capturedEnd(0), at + 1);
        }
    }

    QStringList all(const QString& text) const {
        QStringList out;
        each(text, [&out](const QRegularExpressionMatch& m) { out.append(m.captured(1)); });
        return out;
    }

    std::optional<QString> first(const QString& text) const {
        const qsizetype at = QStringView(text).indexOf(prefix_);
        if (at < 0)
            return std::nullopt;
        const QRegularExpressionMatch m =
            re_.match(text, at, QRegularExpression::NormalMatch, unchecked_if_valid(text));
        if (!m.hasMatch())
            return std::nullopt;
        return m.captured(1);
    }

private:
    QRegularExpression re_;
    QString prefix_;
};

const Page_pattern& list_entry_re() {
    static const Page_pattern re(
        QStringLiteral(R"re(<div class="threadlist_title pull_left j_th_tit ">(.*?)</div>)re"),
        dot_all);
    return re;
}

const Page_pattern& entry_link_re() {
    static const Page_pattern re(QStringLiteral(R"re(href="(.*?)")re"), dot_all);
    return re;
}

const Page_pattern& tail_info_re() {
    static const Page_pattern re(
        QStringLiteral(
            R"re(<div class="post-tail-wrap">.*?<span class="tail-info">(.*?)</span></div>)re"),
        dot_all);
    return re;
}

const Page_pattern& post_list_re() {
    static const Page_pattern re(
        QStringLiteral(R"re(<div class="p_postlist" id="j_p_postlist">(.*?)</div>)re"), dot_all);
    return re;
}

const Page_pattern& content_first_re() {
    static const Page_pattern re(
        QStringLiteral(R"re(<div id="post_content_.*?" class="d_post_content j_d_post_content " )re"
                       R"re(style="display:;">(.*?)</div>)re"),
        dot_all);
    return re;
}

const Page_pattern& content_second_re() {
    static const Page_pattern re(
        QStringLiteral(R"re(<div id="post_content_.*?" class="d_post_content j_d_post_content  )re"
                       R"re(clearfix" style="display:;">(.*?)</div>)re"),
        dot_all);
    return re;
}

const Page_pattern& content_loose_re() {
    static const Page_pattern re(
        QStringLiteral(R"re(<div id="post_content_.*?" class="d_post_content j_d_post_.*?)re"
                       R"re(style="display:;">(.*?)</div>)re"),
        dot_all);
    return re;
}

const Page_pattern& search_result_re() {
    static const Page_pattern re(
        QStringLiteral(R"re(<div class="s_post"><span class="p_title"><a.*?href="(.*?)" )re"
                       R"re(class="bluelink".*?<font class="p_green p_date">(.*?)</font>)re"
                       R"re(        </div>)re"),
        dot_all);
    return re;
}

const QRegularExpression& date_re() {
    // \d is any Unicode decimal digit, as the site's text may hold full-width digits.
    static const QRegularExpression re = compiled(QStringLiteral(R"re((\d{4}-\d{1,2}-\d{1,2}))re"),
                                                  QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

QStringList all_captures(const QRegularExpression& re, const QString& text) {
    QStringList out;
    QRegularExpressionMatchIterator it = re.globalMatch(text);
    while (it.hasNext())
        out.append(it.next().captured(1));
    return out;
}

} // namespace

QStringList list_entries(const QString& list_page) {
    return list_entry_re().all(list_page);
}

std::optional<QString> entry_link(const QString& entry) {
    return entry_link_re().first(entry);
}

QStringList tail_fragments(const QString& thread_page) {
    return tail_info_re().all(thread_page) + post_list_re().all(thread_page);
}

std::optional<QString> first_date(const QString& text) {
    const QRegularExpressionMatch m =
        date_re().match(text, 0, QRegularExpression::NormalMatch, unchecked_if_valid(text));
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1);
}

QStringList content_blocks(const QString& thread_page) {
    return content_first_re().all(thread_page) + content_second_re().all(thread_page);
}

std::optional<QString> first_loose_content_block(const QString& thread_page) {
    return content_loose_re().first(thread_page);
}

QList<Search_result> search_results(const QString& results_page) {
    QList<Search_result> out;
    search_result_re().each(results_page, [&out](const QRegularExpressionMatch& m) {
        out.append({m.captured(1), m.captured(2)});
    });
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
