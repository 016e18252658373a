/*
 * Cleans the path before prefixing it, since Windows resolves no dots or forward slashes behind
 * the prefix.
 */
#include "long_path_win.h"

#include <QDir>
#include <QFileInfo>

namespace lumotra {

QString long_path_form(const QString& path) {
    const QString absolute =
        QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (absolute.startsWith(QLatin1String("\\\\?\\")))
        return absolute;
    // mid(2) drops the share's two leading backslashes: \\s\d becomes \\?\UNC\s\d.
    if (absolute.startsWith(QLatin1String("\\\\")))
        return QStringLiteral("\\\\?\\UNC\\") + absolute.mid(2);
    return QStringLiteral("\\\\?\\") + absolute;
}

} // namespace lumotra
