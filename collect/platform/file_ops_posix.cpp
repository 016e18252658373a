#include "file_ops.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumotra {

namespace {

// Nobody may read a half-written file; a whole one gets the mode of an ordinary picture.
constexpr mode_t unfinished_mode = S_IWUSR;
constexpr mode_t whole_mode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;

QByteArray os_path(const QString& path) {
    return QFile::encodeName(path);
}

bool write_all(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

bool write_scratch_file(const QString& path, const QByteArray& bytes) {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = out.write(bytes) == bytes.size() && out.flush();
    out.close();
    if (!written || out.error() != QFileDevice::NoError) {
        QFile::remove(path);
        return false;
    }
    return true;
}

bool write_hidden_file(const QString& path, const QByteArray& bytes) {
    const QByteArray name = os_path(path);
    const int fd =
        ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, unfinished_mode);
    if (fd < 0)
        return false;
    // The mode asked for may have been narrowed by the umask; this one is exact.
    bool written = ::fchmod(fd, unfinished_mode) == 0 && write_all(fd, bytes);
    written = ::close(fd) == 0 && written;
    if (!written)
        ::unlink(name.constData());
    return written;
}

bool unhide_file(const QString& path) {
    return ::chmod(os_path(path).constData(), whole_mode) == 0;
}

Entry_info entry_info(const QString& path) {
    struct stat info {};
    Entry_info out;
    if (::lstat(os_path(path).constData(), &info) != 0)
        return out;
    out.kind = S_ISREG(info.st_mode)   ? Entry_kind::file
               : S_ISDIR(info.st_mode) ? Entry_kind::folder
                                       : Entry_kind::other;
    out.modified = QDateTime::fromSecsSinceEpoch(info.st_mtim.tv_sec, Qt::UTC);
    out.size = static_cast<qint64>(info.st_size);
    out.unfinished = out.kind == Entry_kind::file && !(info.st_mode & S_IRUSR);
    return out;
}

bool is_unfinished_file(const QString& path) {
    return entry_info(path).unfinished;
}

bool rename_to_new_name(const QString& from, const QString& to) {
    const QByteArray source = os_path(from), target = os_path(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a hard link is made only under a free name.
    return ::link(source.constData(), target.constData()) == 0 && ::unlink(source.constData()) == 0;
}

bool replace_file(const QString& from, const QString& to) {
    // rename(2) replaces the target atomically; QFile::rename would refuse an existing one.
    return std::rename(os_path(from).constData(), os_path(to).constData()) == 0;
}

bool remove_file(const QString& path) {
    return ::unlink(os_path(path).constData()) == 0 || errno == ENOENT;
}

} // namespace lumotra
