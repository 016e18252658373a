#pragma once

#include <QDate>
#include <QString>

namespace lumotra {

// "YYYY-MM-DD", zero-padded.
QString date_text(const QDate& date);

// The first day that still lies within a window of `days` days before `today`.
QString cutoff_text(const QDate& today, int days);

// Compares two texts code point by code point; a proper beginning sorts first.
int compare_code_points(const QString& a, const QString& b);

// Site dates are compared as text, never as dates: "2026-9-30" is newer than "2026-10-01".
bool older_than_cutoff(const QString& site_date, const QString& cutoff);

} // namespace lumotra
