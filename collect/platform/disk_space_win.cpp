#include "disk_space.h"
#include "long_path_win.h"

#include <QDir>
#include <QFileInfo>
#include <windows.h>

namespace lumotra {

namespace {

// The drive as the user knows it: "C:\" for a path on a drive letter, "\\server\share\" for
// one on a share. Worked out from the path: Wine's volume functions know only drive roots.
QString drive_of(const QString& absolute) {
    const QString path = QDir::toNativeSeparators(absolute);
    if (path.startsWith(QLatin1String("\\\\"))) {
        const qsizetype share =
            path.indexOf(QLatin1Char('\\'), path.indexOf(QLatin1Char('\\'), 2) + 1);
        return share < 0 ? path + QLatin1Char('\\') : path.left(share + 1);
    }
    return path.left(3);
}

} // namespace

Disk_space disk_space_of(const QString& folder) {
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    ULARGE_INTEGER available{};
    // The space this user may still write there, within any quota; any folder of the volume
    // answers for it.
    const bool known = GetDiskFreeSpaceExW(long_path_form(absolute).toStdWString().c_str(),
                                           &available, nullptr, nullptr) != 0;
    return {drive_of(absolute), known ? static_cast<qint64>(available.QuadPart) : 0};
}

} // namespace lumotra
