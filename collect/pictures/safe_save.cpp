#include "safe_save.h"

#include "platform/file_ops.h"
#include "random_digits.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace lumotra {

namespace {

// True when `path` already holds exactly `bytes`.
bool holds_exactly(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.size() == bytes.size() && file.readAll() == bytes;
}

// The name a partial file was saved for, or empty when `partial_name` is none of ours.
QString final_name_of_partial(const QString& partial_name) {
    // ".partial-" digits "-" name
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
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        return {};
    return name;
}

} // namespace

bool make_folder(const QString& folder) {
    // On Windows, mkpath fails when another thread makes one of the parents at the same
    // moment (a day's first pictures, saved at once). Again, the parents stand.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (QDir().mkpath(folder) || QFileInfo(folder).isDir())
            return QFileInfo(folder).isDir();
    }
    return false;
}

bool save_whole_file(const QString& folder, const QString& name, const QByteArray& bytes) {
    const QString partial = folder + QLatin1Char('/') + QLatin1String(partial_prefix) +
                            random_digits(16) + QLatin1Char('-') + name;
    const QString target = folder + QLatin1Char('/') + name;
    // Hidden while it is written; visible, whole, just before it takes the final name, so the
    // final picture is never left hidden.
    if (!write_hidden_file(partial, bytes))
        return false;
    if (!unhide_file(partial)) {
        remove_file(partial);
        return false;
    }
    if (replace_file(partial, target))
        return true;
    // A viewer that holds the earlier copy open may keep it from being replaced; when that
    // copy is these very bytes (the same picture saved again), the save stands.
    if (holds_exactly(target, bytes)) {
        remove_file(partial);
        return true;
    }
    // The whole picture stays, visible under its partial name; the next start finishes the
    // save (remove_stale_partials).
    return false;
}

void remove_stale_partials(const QString& folder, int min_age_seconds) {
    const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-min_age_seconds);
    QDirIterator it(folder, {QLatin1String(partial_prefix) + QLatin1Char('*')},
                    QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.lastModified().toUTC() >= limit)
            continue;
        if (is_unfinished_file(info.filePath())) {
            remove_file(info.filePath());
            continue;
        }
        // Whole: a save whose rename failed. It takes the name it was saved for, as the save
        // meant to; while it cannot, it stays.
        const QString target = final_name_of_partial(info.fileName());
        if (!target.isEmpty())
            replace_file(info.filePath(), info.path() + QLatin1Char('/') + target);
    }
}

} // namespace lumotra
