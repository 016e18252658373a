#include "safe_save.h"

#include "platform/file_ops.h"
#include "random_digits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace lumotra {

namespace {

// True when `path` already holds exactly `bytes`.
bool holds_exactly(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.size() == bytes.size() && file.readAll() == bytes;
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
    // save (remove_stale_partials) when that name is free.
    return false;
}

} // namespace lumotra
