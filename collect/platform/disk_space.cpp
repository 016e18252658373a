#include "disk_space.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace lumotra {

Disk_space disk_space_of(const QString& folder) {
    // Qt asks each system alike (statvfs, GetDiskFreeSpaceExW), for the space a quota leaves.
    const QStorageInfo storage(folder);
    const QString drive =
        storage.isValid() ? storage.rootPath() : QFileInfo(folder).absoluteFilePath();
    return {QDir::toNativeSeparators(drive), storage.isValid() ? storage.bytesAvailable() : 0};
}

} // namespace lumotra
