/*
 * Makes picture names and recognises them again; picture_file_name and the pattern must change
 * together, or new names would not match.
 */
#include "picture_names.h"

#include "random_digits.h"

#include <QRegularExpression>

namespace lumotra {

QString picture_file_name(const QString& tail_info) {
    return tail_info + QLatin1Char('-') + random_digits(16) + QStringLiteral(".jpg");
}

bool is_picture_file_name(const QString& name) {
    // \d as the site's date pattern has it: any Unicode decimal digit.
    static const QRegularExpression pattern(
        QStringLiteral("\\A\\d{4}-\\d{1,2}-\\d{1,2}-[0-9]{16}\\.jpg\\z"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(name).hasMatch();
}

bool is_date_folder_name(const QString& name) {
    // Stricter than the picture name's date: 2024-1-5 fails here, as does a trailing line break.
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9]{4}-[0-9]{2}-[0-9]{2}\\z"));
    return pattern.match(name).hasMatch();
}

} // namespace lumotra
