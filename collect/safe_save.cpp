/*
 * Writes a file under a partial name in its target folder, then renames it over the target, so the
 * target name never shows half-written bytes. A save that fails removes its own partial. One left
 * by a process that died midway is found later by the shared name prefix and removed once it is
 * old enough.
 */
#include "safe_save.h"

#include "random_digits.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

namespace lumotra {

namespace {

// Off Windows the name is encoded as QFile encodes it, so the rename finds the very file QFile
// wrote.
std::filesystem::path native_path(const QString& path) {
#ifdef _WIN32
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

} // namespace

bool make_folder(const QString& folder) {
    // mkpath treats a folder that already exists (or just appeared) as success.
    return QDir().mkpath(folder) && QFileInfo(folder).isDir();
}

bool save_whole_file(const QString& folder, const QString& name, const QByteArray& bytes) {
    // The same folder keeps the rename within one file system, and the random digits keep two
    // saves of the same name apart.
    const QString partial = folder + QLatin1Char('/') + QLatin1String(partial_prefix) +
                            random_digits(16) + QLatin1Char('-') + name;
    const QString target = folder + QLatin1Char('/') + name;
    {
        QFile out(partial);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return false;
        }
        // A short write counts as a failure, and the error is read again after close().
        const bool written = out.write(bytes) == bytes.size() && out.flush();
        out.close();
        if (!written || out.error() != QFileDevice::NoError) {
            QFile::remove(partial);
            return false;
        }
    }
    // Unlike QFile::rename this replaces an existing target in one step, on every platform.
    std::error_code error;
    std::filesystem::rename(native_path(partial), native_path(target), error);
    if (error) {
        QFile::remove(partial);
        return false;
    }
    return true;
}

void remove_stale_partials(const QString& folder, int min_age_seconds) {
    // A recent partial may belong to a save still running: with 3600 seconds, one changed ten
    // minutes ago stays.
    const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-min_age_seconds);
    QDirIterator it(folder, {QLatin1String(partial_prefix) + QLatin1Char('*')},
                    QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.lastModified().toUTC() < limit)
            QFile::remove(info.filePath());
    }
}

} // namespace lumotra
