#include "write_fault.h"

#include <QFileInfo>

namespace lumotra {

namespace {

// The first entry on the way from `path` up to the working folder that exists and is not a
// folder; `path` itself when none is (another thread may have moved it meanwhile).
QString nearest_non_folder(const QString& path) {
    for (QString at = path; !at.isEmpty() && at != QLatin1String(".");) {
        const QFileInfo info(at);
        if (info.exists() && !info.isDir())
            return at;
        const QString parent = info.path();
        if (parent == at)
            break;
        at = parent;
    }
    return path;
}

} // namespace

Write_result write_fault_at(Write_fault fault, const QString& path) {
    Write_result result{fault, {}};
    if (fault == Write_fault::in_the_way)
        result.file_in_the_way = nearest_non_folder(path);
    return result;
}

} // namespace lumotra
