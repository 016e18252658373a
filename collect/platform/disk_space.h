#pragma once

#include <QString>

namespace lumotra {

struct Disk_space {
    QString drive;       // where the drive holding the folder begins: "C:\" on Windows, a mount
                         // point elsewhere; the folder itself when that cannot be told
    qint64 free_bytes{}; // what this user may still write there
};

// The drive that holds `folder` (an existing folder) and its free space, read afresh.
Disk_space disk_space_of(const QString& folder);

} // namespace lumotra
