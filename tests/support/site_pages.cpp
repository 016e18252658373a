/*
 * Builds the forum's pages as a test serves them: a thread list, a thread with its floors, and
 * search results. Filler brings the first two to a set length in characters, so patterns have to
 * find their match in a large page. List and thread pages are encoded as UTF-8, search results as
 * GBK. Titles, links and contents go into the markup unescaped, so a caller passes them as they
 * should stand in the HTML.
 */
#include "site_pages.h"

#include "query_encoding.h"

#include <QCryptographicHash>
#include <stdexcept>

namespace lumotra::test {

namespace {

// Markup of no interest to the patterns, standing in for the site's scripts and styles.
QString filler(int characters, const QString& tag) {
    // Adds whole script and div pairs until the length is reached, so the result may run over by
    // part of a pair; the extra 200 reserved leaves some room for that. Zero or less gives an
    // empty string. The length counts UTF-16 units, and a Chinese character takes one of those but
    // three bytes in UTF-8.
    QString out;
    out.reserve(characters + 200);
    int n = 0;
    while (out.size() < characters) {
        out +=
            QStringLiteral("<script>window.PageData%1 = {\"forum\":{\"id\":%2,\"name\":\"data\"},"
                           "\"tbs\":\"a8c3e1f0%3\",\"items\":[1,2,3,4,5,6,7,8,9]};</script>\n")
                .arg(n)
                .arg(1000 + n)
                .arg(n * 7);
        out +=
            QStringLiteral("<div class=\"%1_%2 clearfix\"><span class=\"hint\">提示文字%2</span>"
                           "<a href=\"/home/main?un=user%2\" target=\"_blank\">用户%2</a></div>\n")
                .arg(tag)
                .arg(n);
        ++n;
    }
    return out;
}

QString hex_of(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

// The same seed gives the same sign, so a test can name a picture in a page and register its bytes
// separately. The sign is 32 hex digits, a slash and 40 hex digits, 73 characters spread over two
// path segments.
QString picture_sign(const QString& seed) {
    const QByteArray s = seed.toUtf8();
    return hex_of(QCryptographicHash::hash(s, QCryptographicHash::Md5)) + QLatin1Char('/') +
           hex_of(QCryptographicHash::hash(s, QCryptographicHash::Sha1));
}

QString picture_markup(const QString& picture_base, const QString& sign) {
    // The "%3" of the encoded equals sign "%3D" also reads as a place marker. It survives because
    // just two values are passed, which fill %1 and %2; a third would replace it and break the
    // address. The server decodes the path back to "w=580".
    return QStringLiteral(
               "<img class=\"BDE_Image\" src=\"%1/forum/w%3D580/sign=%2.jpg?tbpicau=2026-12-"
               "20-05_8f2a4c1e9b7d3f60a1c5e8b2d4f7a9c3\" size=\"48213\" changedsize=\"true\" "
               "width=\"560\" height=\"560\">")
        .arg(picture_base, sign);
}

// The list is built first and then placed in one of two spots: in the content, between the two
// runs of filler, or near the end of the page inside a code block.
QByteArray list_page(const QString& forum, const QList<List_entry>& entries, bool in_code_block) {
    QString list =
        QStringLiteral("<ul id=\"thread_list\" class=\"threadlist_bright j_threadlist_bright\">\n");
    // A sticky entry: the line break inside its class value keeps it out of the list pattern.
    list += QStringLiteral(
        "<li class=\" j_thread_list thread_top j_thread_list clearfix\">"
        "<div class=\"threadlist_title pull_left j_th_tit \n"
        "member_thread_title_frs \"><a rel=\"noreferrer\" href=\"/p/1000000001\" "
        "title=\"吧规\" target=\"_blank\" class=\"j_th_tit \">吧规</a></div></li>\n");
    qsizetype id = 0;
    for (const List_entry& e : entries) {
        ++id;
        // The number goes in first, being plain digits that cannot look like a marker. Link and
        // title follow in one call, so a "%3" inside a link is kept as text and not replaced by
        // the title.
        list +=
            QStringLiteral(
                "<li class=\" j_thread_list clearfix\" data-field='{&quot;id&quot;:%1,&quot;"
                "author_name&quot;:&quot;user%1&quot;,&quot;reply_num&quot;:12}'>\n"
                "<div class=\"t_con cleafix\">\n<div class=\"col2_left j_threadlist_li_left\">"
                "<span class=\"threadlist_rep_num center_text\" title=\"回复\">12</span></div>\n"
                "<div class=\"col2_right j_threadlist_li_right \">\n"
                "<div class=\"threadlist_lz clearfix\">\n"
                "<div class=\"threadlist_title pull_left j_th_tit \">\n    \n    \n"
                "    <a rel=\"noreferrer\" href=\"%2\" title=\"%3\" target=\"_blank\" "
                "class=\"j_th_tit \">%3</a>\n</div><span class=\"threadlist_author pull_right\" "
                "title=\"主题作者: user%1\"><span class=\"frs-author-name-wrap\">user%1</span>"
                "</span></div>\n<div class=\"threadlist_detail clearfix\">"
                "<div class=\"threadlist_abs threadlist_abs_onlyline \">%3 的摘要文字</div>"
                "</div>\n</div></div></li>\n")
                .arg(id)
                .arg(e.link, e.title);
    }
    list += QStringLiteral("</ul>\n");

    QString page =
        QStringLiteral("<!DOCTYPE html><!--STATUS OK--><html><head><meta charset=\"UTF-8\">"
                       "<title>%1吧-百度贴吧</title>\n")
            .arg(forum);
    page += filler(160000, QStringLiteral("head"));
    page += QStringLiteral("</head><body>\n<div id=\"content\">\n");
    if (!in_code_block)
        page += list;
    // Brings the page to at least 330,000 characters at this point. A list placed in the content
    // counts towards that; one in a code block is added afterwards and comes on top.
    page += filler(330000 - page.size(), QStringLiteral("frs"));
    page += QStringLiteral("</div>\n");
    // Here the entries sit inside an HTML comment. A parser would see no list elements, while a
    // search over the raw text still finds them.
    if (in_code_block) {
        page += QStringLiteral("<code class=\"pagelet_html\" id=\"pagelet_html_frs-list/pagelet/"
                               "thread_list\" style=\"display:none;\"><!--\n") +
                list + QStringLiteral("--></code>\n");
    }
    page += QStringLiteral("</body></html>\n");
    return page.toUtf8();
}

QByteArray thread_page(const QString& title, const QList<Floor>& floors) {
    QString page =
        QStringLiteral("<!DOCTYPE html><!--STATUS OK--><html><head><meta charset=\"UTF-8\">"
                       "<title>%1_百度贴吧</title>\n")
            .arg(title);
    page += filler(120000, QStringLiteral("pb"));
    page += QStringLiteral("</head><body>\n<div class=\"p_postlist\" id=\"j_p_postlist\">");
    qsizetype n = 0;
    for (const Floor& f : floors) {
        ++n;
        // Ids run from 140000000001 in floor order, beyond 32 bits, hence the LL.
        const QString pid = QString::number(140000000000LL + n);
        // The blanks belong to the markup: one form has two before "clearfix", the other ends in
        // one. Tidying them would change the class text that a pattern has to match.
        const QString form = f.clearfix_form ? QStringLiteral("j_d_post_content  clearfix")
                                             : QStringLiteral("j_d_post_content ");
        // The first floor ends in a plain reply link, later ones in a block that repeats the
        // floor's id. The id is filled in here, so the piece holds no marker when it goes into the
        // floor below.
        const QString tail_end =
            n == 1
                ? QStringLiteral("<a rel=\"noopener\" href=\"#\" class=\"p_reply p_reply_first\">"
                                 "回复</a></div>")
                : QStringLiteral("<div class=\"j_lzl_r p_reply\" data-field='{&quot;pid&quot;:%1}'>"
                                 "<a href=\"#\" class=\"lzl_link_unfold\">回复(2)</a>"
                                 "<span class=\"lzl_link_fold\" style=\"display:none\">收起回复"
                                 "</span></div></div>")
                      .arg(pid);
        // Contents may hold picture markup with "%3D" in its address. The last four values
        // therefore go in with one call, which does not look for markers in text it has inserted.
        // Passed one by one, the date would land on the "%3" of a picture address instead of in
        // its own place.
        page +=
            QStringLiteral(
                "<div class=\"l_post l_post_bright j_l_post clearfix  \" data-field='{&quot;"
                "author&quot;:{&quot;user_id&quot;:%1},&quot;content&quot;:{&quot;post_no&quot;:"
                "%2}}' data-pid=\"%1\"><div class=\"d_author\"><ul class=\"p_author\">"
                "<li class=\"icon\"><div class=\"icon_relative j_user_card\"><a href=\"/home/main?"
                "id=tb.1.%1\"><img username=\"user%2\" class=\"\" src=\"https://gss0.bdstatic.com/"
                "portrait.jpg\"></a></div></li><li class=\"d_name\"><a class=\"p_author_name\" "
                "href=\"/home/main?id=tb.1.%1\">user%2</a></li></ul></div>\n"
                "<div class=\"d_post_content_main\"><div class=\"p_content \"><cc>\n"
                "<div class=\"j_ueg_post_content p_forbidden_tip\" style=\"display:none;\">"
                "该楼层疑似违规已被系统折叠&nbsp;<a rel=\"noopener\" href=\"###\" "
                "class=\"p_forbidden_post_content_unfold\" style=\"display:;\">展开查看</a></div>"
                "<div id=\"post_content_%1\" class=\"d_post_content %3\" style=\"display:;\">"
                "                    %4</div><br></cc></div>\n"
                "<div class=\"core_reply j_lzl_wrapper\"><div class=\"core_reply_tail clearfix\">"
                "<div class=\"post-tail-wrap\"><span>IP属地:广东</span><a href=\"#\" "
                "class=\"p_tail_report\">举报</a> |<span class=\"tail-info\">来自<a "
                "rel=\"noopener\" "
                "href=\"/mo/q/\" target=\"_blank\">Android客户端</a></span><span "
                "class=\"tail-info\">"
                "%2楼</span><span class=\"tail-info\">%5</span>%6</div></div></div></div>\n")
                .arg(pid)
                .arg(n)
                .arg(form, f.content, f.date, tail_end);
        page += filler(9000, QStringLiteral("floor"));
    }
    page += QStringLiteral("</div>\n");
    // Long threads need no more: after the 120,000 characters at the top, 29 floors bring 261,000
    // of filler alone, which is past the mark.
    if (page.size() < 380000)
        page += filler(380000 - page.size(), QStringLiteral("foot"));
    page += QStringLiteral("</body></html>\n");
    return page.toUtf8();
}

QByteArray results_page(const QString& keyword, const QList<Result_entry>& results) {
    // The charset named here has to agree with the encoding at the end of this function.
    QString page = QStringLiteral("<!DOCTYPE html><html><head><meta http-equiv=\"content-type\" "
                                  "content=\"text/html; charset=GBK\"><title>百度贴吧_%1</title>\n")
                       .arg(keyword);
    page += filler(30000, QStringLiteral("search"));
    page += QStringLiteral("</head><body><div class=\"s_post_list\">\n");
    qsizetype n = 0;
    for (const Result_entry& r : results) {
        ++n;
        // Encoded bytes such as "%C4" have a letter after the percent sign, so they are not taken
        // for markers. The five values go in together, which keeps a percent sign in a link or
        // title as it is.
        page += QStringLiteral(
                    "<div class=\"s_post\"><span class=\"p_title\"><a data-tid=\"%1\" "
                    "data-fid=\"52\" class=\"bluelink\" href=\"%2\" class=\"bluelink\" "
                    "target=\"_blank\" >%3</a></span><div class=\"p_content\">%3 的内容摘要，"
                    "加群请看图</div>\n        贴吧：<a data-fid=\"52\" class=\"p_forum\" "
                    "href=\"/f?kw=%C4%A3%D0%CD\" target=\"_blank\"><font class=\"p_violet\">%4"
                    "</font></a>作者：<a href=\"/home/main?un=%D3%C3%BB%A7\" target=\"_blank\">"
                    "<font class=\"p_violet\">用户%1</font></a><font class=\"p_green p_date\">%5"
                    "</font>        </div>\n")
                    .arg(QString::number(8000000000LL + n), r.link, r.title, keyword, r.date);
    }
    page += QStringLiteral("</div><div class=\"pager pager-search\"><a href=\"/f/search/res?"
                           "pn=2\">下一页&gt;</a></div></body></html>\n");
    // The page is encoded as a whole, so one character that cannot be encoded in a title, keyword
    // or date fails the entire page.
    return to_gbk(page);
}

QByteArray to_gbk(const QString& text) {
    const std::optional<QByteArray> bytes = encode_gbk(text);
    // Throwing stops the test at the bad text, where a page with characters missing could make a
    // later check fail for an unclear reason.
    if (!bytes)
        throw std::runtime_error("text outside GBK in a fixture");
    return *bytes;
}

} // namespace lumotra::test
