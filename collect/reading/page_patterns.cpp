#include "page_patterns.h"

#include "literal_search.h"

namespace lumotra {

namespace {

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
    explicit Page_pattern(const QString& pattern)
        : re_(with_commits(pattern), Compiled_pattern::dot_all), prefix_(literal_opening(pattern)) {
    }

    // Every match, left to right without overlap.
    template <typename Take> void each(Page_reader& reader, Text_view text, Take take) const {
        const QStringView view = text.view();
        qsizetype from = 0;
        Pattern_match m;
        while (from <= view.size()) {
            const qsizetype at = prefix_.find(view, from);
            if (at < 0 || !re_.match(reader, text, at, m))
                return;
            take(m);
            from = std::max(m.end[0], at + 1);
        }
    }

    QList<Text_view> all(Page_reader& reader, Text_view text) const {
        QList<Text_view> out;
        each(reader, text,
             [&](const Pattern_match& m) { out.append(text.part(m.begin[1], m.end[1])); });
        return out;
    }

    std::optional<Text_view> first(Page_reader& reader, Text_view text) const {
        const qsizetype at = prefix_.find(text.view());
        Pattern_match m;
        if (at < 0 || !re_.match(reader, text, at, m))
            return std::nullopt;
        return text.part(m.begin[1], m.end[1]);
    }

private:
    Compiled_pattern re_;
    Literal_search prefix_;
};

const Page_pattern& list_entry_re() {
    static const Page_pattern re(
        QStringLiteral(R"re(<div class="threadlist_title pull_left j_th_tit ">(.*?)</div>)re"));
    return re;
}

const Page_pattern& entry_link_re() {
    static const Page_pattern re(QStringLiteral(R"re(href="(.*?)")re"));
    return re;
}

const Page_pattern& tail_info_re() {
    static const Page_pattern re(QStringLiteral(
        R"re(<div class="post-tail-wrap">.*?<span class="tail-info">(.*?)</span></div>)re"));
    return re;
}

const Page_pattern& post_list_re() {
    static const Page_pattern re(
        QStringLiteral(R"re(<div class="p_postlist" id="j_p_postlist">(.*?)</div>)re"));
    return re;
}

const Page_pattern& content_first_re() {
    static const Page_pattern re(
        QStringLiteral(R"re(<div id="post_content_.*?" class="d_post_content j_d_post_content " )re"
                       R"re(style="display:;">(.*?)</div>)re"));
    return re;
}

const Page_pattern& content_second_re() {
    static const Page_pattern re(
        QStringLiteral(R"re(<div id="post_content_.*?" class="d_post_content j_d_post_content  )re"
                       R"re(clearfix" style="display:;">(.*?)</div>)re"));
    return re;
}

const Page_pattern& content_loose_re() {
    static const Page_pattern re(
        QStringLiteral(R"re(<div id="post_content_.*?" class="d_post_content j_d_post_.*?)re"
                       R"re(style="display:;">(.*?)</div>)re"));
    return re;
}

const Page_pattern& search_result_re() {
    static const Page_pattern re(
        QStringLiteral(R"re(<div class="s_post"><span class="p_title"><a.*?href="(.*?)" )re"
                       R"re(class="bluelink".*?<font class="p_green p_date">(.*?)</font>)re"
                       R"re(        </div>)re"));
    return re;
}

const Compiled_pattern& date_re() {
    // \d is any Unicode decimal digit, as the site's text may hold full-width digits.
    static const Compiled_pattern re(QStringLiteral(R"re((\d{4}-\d{1,2}-\d{1,2}))re"),
                                     Compiled_pattern::unicode_digits);
    return re;
}

} // namespace

QList<Text_view> list_entries(Page_reader& reader, Text_view list_page) {
    return list_entry_re().all(reader, list_page);
}

std::optional<Text_view> entry_link(Page_reader& reader, Text_view entry) {
    return entry_link_re().first(reader, entry);
}

QList<Text_view> tail_fragments(Page_reader& reader, Text_view thread_page) {
    return tail_info_re().all(reader, thread_page) + post_list_re().all(reader, thread_page);
}

std::optional<Text_view> first_tail_fragment(Page_reader& reader, Text_view thread_page) {
    if (std::optional<Text_view> tail = tail_info_re().first(reader, thread_page))
        return tail;
    return post_list_re().first(reader, thread_page);
}

std::optional<Text_view> first_date(Page_reader& reader, Text_view text) {
    // A match has a '-' after its four digits (at most eight code units: a digit beyond the
    // BMP takes two), and no '-' comes before the text's first, so no match starts earlier
    // than eight units before it.
    const QStringView view = text.view();
    const qsizetype dash = view.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return std::nullopt;
    qsizetype from = std::max<qsizetype>(0, dash - 8);
    if (from > 0 && view[from].isLowSurrogate())
        --from;
    Pattern_match m;
    if (!date_re().match(reader, text, from, m))
        return std::nullopt;
    return text.part(m.begin[1], m.end[1]);
}

QList<Text_view> content_blocks(Page_reader& reader, Text_view thread_page) {
    return content_first_re().all(reader, thread_page) +
           content_second_re().all(reader, thread_page);
}

std::optional<Text_view> first_content_block(Page_reader& reader, Text_view thread_page) {
    if (std::optional<Text_view> block = content_first_re().first(reader, thread_page))
        return block;
    return content_second_re().first(reader, thread_page);
}

std::optional<Text_view> first_loose_content_block(Page_reader& reader, Text_view thread_page) {
    return content_loose_re().first(reader, thread_page);
}

QList<Search_result> search_results(Page_reader& reader, Text_view results_page) {
    QList<Search_result> out;
    search_result_re().each(reader, results_page, [&](const Pattern_match& m) {
        out.append(
            {results_page.part(m.begin[1], m.end[1]), results_page.part(m.begin[2], m.end[2])});
    });
    return out;
}

// (*LF): only a line feed ends a line, so "." still matches a carriage return.
Picture_pattern::Picture_pattern(const QString& picture_base)
    : re_(with_commits(QStringLiteral("(*LF)") + picture_base +
                       QStringLiteral("/forum/w%3D580/sign=(.*?).jpg")),
          Compiled_pattern::none) {}

Picture_signs Picture_pattern::signs(Page_reader& reader, Text_view block) const {
    // No token of the picture pattern matches a line feed, so no match spans lines; matching
    // line by line keeps the (*COMMIT) reasoning valid within each line.
    Picture_signs out;
    const QStringView text = block.view();
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype stop = text.indexOf(QLatin1Char('\n'), start);
        if (stop < 0)
            stop = text.size();
        const Text_view line = block.part(start, stop);
        qsizetype from = 0;
        Pattern_match m;
        while (from <= line.size() && re_.match(reader, line, from, m)) {
            out.append(line.part(m.begin[1], m.end[1]));
            from = m.end[0] > m.begin[0] ? m.end[0] : m.end[0] + 1;
        }
        start = stop + 1;
    }
    return out;
}

} // namespace lumotra
