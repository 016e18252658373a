#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace lumotra::test {

// Pages in the shape of the forum site's real ones (sizes, markup, encodings).

// A picture sign as the site writes it: 32 hex digits, "/", 40 hex digits.
QString picture_sign(const QString& seed);
// The <img class="BDE_Image" ...> markup of a picture, with the site's ?tbpicau= suffix.
QString picture_markup(const QString& picture_base, const QString& sign);

struct List_entry {
    QString link; // "/p/<id>"
    QString title;
};
// A forum list page of about 350 K characters. `in_code_block`: the thread list sits in a
// hidden <code><!-- ... --></code> pagelet after the main markup, as the site often does.
QByteArray list_page(const QString& forum, const QList<List_entry>& entries, bool in_code_block);

struct Floor {
    QString date;               // as the site writes it: "2026-12-14 10:21"
    QString content;            // markup inside the content block (text and pictures, no </div>)
    bool clearfix_form = false; // "j_d_post_content  clearfix" instead of the one-space form
};
// A thread page of about 380 K characters; the first floor is the thread's first post.
QByteArray thread_page(const QString& title, const QList<Floor>& floors);

struct Result_entry {
    QString link; // "/p/<id>?pid=<pid>&amp;cid=<cid>#<cid>", as written in the page
    QString title;
    QString date; // "2026-12-14 10:21"
};
// A results page, encoded in GBK as the site serves it.
QByteArray results_page(const QString& keyword, const QList<Result_entry>& results);

// The bytes of `text` in GBK; throws on anything GBK cannot hold.
QByteArray to_gbk(const QString& text);

} // namespace lumotra::test
