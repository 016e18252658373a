#include "file_ops.h"

#include <QFile>
#include <QFileInfo>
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

// False with errno set when not every byte could be written.
bool write_all(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

Write_result fault_of(int error, const QString& path) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return write_fault_at(Write_fault::disk_full, path);
    case ENOTDIR:
    case EEXIST:
        return write_fault_at(Write_fault::in_the_way, path);
    default: // EACCES, EPERM, EROFS, a working folder that is gone, ...
        return write_fault_at(Write_fault::refused, path);
    }
}

// Creates `path` with `flags` and `mode`, writes `bytes` and closes it; deletes it again on
// failure. `mode` is set exactly, whatever the umask.
Write_result write_file(const QString& path, int flags, mode_t mode, bool exact_mode,
                        const QByteArray& bytes) {
    const QByteArray name = os_path(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode);
    if (fd < 0)
        return fault_of(errno, path);
    bool written = (!exact_mode || ::fchmod(fd, mode) == 0) && write_all(fd, bytes);
    int error = written ? 0 : errno;
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written)
        return {};
    ::unlink(name.constData());
    return fault_of(error, path);
}

} // namespace

Write_result write_scratch_file(const QString& path, const QByteArray& bytes) {
    return write_file(path, O_TRUNC, 0666, false, bytes);
}

Write_result write_hidden_file(const QString& path, const QByteArray& bytes) {
    return write_file(path, O_EXCL, unfinished_mode, true, bytes);
}

Write_result make_folder(const QString& folder) {
    // Three tries: another thread may make a parent, or make and remove the folder, meanwhile.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::mkdir(os_path(folder).constData(), 0777) == 0)
            return {};
        const int error = errno;
        const QFileInfo info(folder); // a link to a folder serves as the folder
        if (error == EEXIST && info.isDir())
            return {};
        if (error == EEXIST && !info.exists())
            continue;
        const QString parent = info.path();
        if (error != ENOENT || parent == folder || parent == QLatin1String("."))
            return fault_of(error, folder);
        if (const Write_result made = make_folder(parent); !made)
            return made;
    }
    return write_fault_at(Write_fault::refused, folder);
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
