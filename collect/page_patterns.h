#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <optional>

namespace lumotra {

struct Search_result {
    QString link;      // site-relative thread link, as written in the page
    QString date_text; // the whole captured date text
};

// The patterns that read the site's pages. Each is compiled once and is safe to share
// between threads. When the regex engine gives up on a pathological page (its match limit),
// the match found so far is kept and the rest of the page reads as no match.
QStringList list_entries(const QString& list_page);
std::optional<QString> entry_link(const QString& entry);
QStringList tail_fragments(const QString& thread_page); // tail info, then post list matches
std::optional<QString> first_date(const QString& text);
QStringList content_blocks(const QString& thread_page); // first form, then second form
std::optional<QString> first_loose_content_block(const QString& thread_page);
QList<Search_result> search_results(const QString& results_page);

// The picture pattern for a picture base address, which stands in it unescaped.
QRegularExpression picture_pattern(const QString& picture_base);
QStringList picture_signs(const QRegularExpression& pattern, const QString& block);

} // namespace lumotra
