#include "disk_space.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace lumotra {

Disk_space disk_space_of(const QString& folder) {
    // statvfs's count for this user: what the system keeps for root is not counted.
    const QStorageInfo storage(folder);
    const QString drive =
        storage.isValid() ? storage.rootPath() : QFileInfo(folder).absoluteFilePath();
    return {QDir::toNativeSeparators(drive), storage.isValid() ? storage.bytesAvailable() : 0};
}

} // namespace lumotra
