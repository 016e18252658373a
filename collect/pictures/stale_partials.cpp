#include "stale_partials.h"

#include "picture_names.h"
#include "platform/file_ops.h"
#include "safe_save.h"

#include <QDateTime>
#include <QDir>

namespace lumotra {

namespace {

// The name a partial file was saved for, or empty when `partial_name` is none of ours:
// ".partial-", digits, "-", a picture name.
QString final_name_of_partial(const QString& partial_name) {
    if (!partial_name.startsWith(QLatin1String(partial_prefix)))
        return {};
    const qsizetype digits = qsizetype(sizeof partial_prefix) - 1;
    const qsizetype dash = partial_name.indexOf(QLatin1Char('-'), digits);
    if (dash <= digits)
        return {};
    for (qsizetype i = digits; i < dash; ++i) {
        if (partial_name[i] < QLatin1Char('0') || partial_name[i] > QLatin1Char('9'))
            return {};
    }
    const QString name = partial_name.mid(dash + 1);
    return is_picture_file_name(name) ? name : QString();
}

QStringList names_in(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

void clear_folder(const QString& folder, const QDateTime& limit) {
    for (const QString& name : names_in(folder)) {
        const QString target = final_name_of_partial(name);
        if (target.isEmpty())
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        const Entry_info entry = entry_info(path);
        if (entry.kind != Entry_kind::file || entry.modified >= limit)
            continue;
        if (entry.unfinished) {
            remove_file(path);
            continue;
        }
        // Whole: a save whose rename failed. It takes its name if that is free; a picture
        // already there stays as it is, and so does this one.
        rename_to_new_name(path, folder + QLatin1Char('/') + target);
    }
}

} // namespace

void remove_stale_partials(const QString& output_root, int min_age_seconds) {
    if (entry_info(output_root).kind != Entry_kind::folder)
        return;
    const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-min_age_seconds);
    for (const QString& name : names_in(output_root)) {
        const QString folder = output_root + QLatin1Char('/') + name;
        if (is_date_folder_name(name) && entry_info(folder).kind == Entry_kind::folder)
            clear_folder(folder, limit);
    }
}

} // namespace lumotra
