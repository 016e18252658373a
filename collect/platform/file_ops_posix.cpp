#include "file_ops.h"

#include <QFile>
#include <cstdio>

namespace lumotra {

bool write_hidden_file(const QString& path, const QByteArray& bytes) {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const bool written = out.write(bytes) == bytes.size() && out.flush();
    out.close();
    if (!written || out.error() != QFileDevice::NoError) {
        QFile::remove(path);
        return false;
    }
    return true;
}

bool unhide_file(const QString&) {
    return true;
}

bool replace_file(const QString& from, const QString& to) {
    // rename(2) replaces the target atomically; QFile::rename would refuse an existing one.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace lumotra
