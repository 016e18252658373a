/*
 * Writes dates as zero-padded text and judges age by text order alone.
 */
#include "date_text.h"

namespace lumotra {

QString date_text(const QDate& date) {
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

// With today at 2026-10-04 and 3 days the cutoff is "2026-10-01"; a site date equal to it compares
// as 0 and is not older.
QString cutoff_text(const QDate& today, int days) {
    return date_text(today.addDays(-days));
}

int compare_code_points(const QString& a, const QString& b) {
    // UTF-16 order differs from code point order once surrogates meet U+E000..U+FFFF.
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    const qsizetype n = std::min(ua.size(), ub.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (ua[i] != ub[i])
            return ua[i] < ub[i] ? -1 : 1;
    }
    // One text begins the other here, so "2026-1" sorts before "2026-10".
    if (ua.size() == ub.size())
        return 0;
    return ua.size() < ub.size() ? -1 : 1;
}

bool older_than_cutoff(const QString& site_date, const QString& cutoff) {
    return compare_code_points(site_date, cutoff) < 0;
}

} // namespace lumotra
