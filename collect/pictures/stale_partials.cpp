#include "stale_partials.h"

#include "picture_names.h"
#include "platform/file_ops.h"
#include "safe_save.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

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

// True when both are regular files with the same bytes; neither is opened otherwise.
bool same_file_contents(const QString& a, const QString& b) {
    const Entry_info first = entry_info(a), second = entry_info(b);
    if (first.kind != Entry_kind::file || second.kind != Entry_kind::file ||
        first.size != second.size)
        return false;
    QFile one(a), other(b);
    if (!one.open(QIODevice::ReadOnly) || !other.open(QIODevice::ReadOnly))
        return false;
    while (!one.atEnd()) {
        const QByteArray piece = one.read(64 * 1024);
        if (piece.isEmpty() || piece != other.read(piece.size()))
            return false;
    }
    return other.atEnd();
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
        // Whole: a save whose rename failed, or that was killed just before it. It takes its
        // name if that is free. A picture already there stays as it is; when it holds these
        // very bytes (a picture saved again), this copy adds nothing and goes, else it stays.
        const QString final_path = folder + QLatin1Char('/') + target;
        if (!rename_to_new_name(path, final_path) && same_file_contents(path, final_path))
            remove_file(path);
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
