#include "staged_faults.h"

#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#ifdef _WIN32
#include <QCoreApplication>
#include <QProcess>
#include <string>
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace lumotra::test {

#ifdef _WIN32

QString enter_private_mounts() {
    return QStringLiteral("mount namespaces are Linux's");
}

// No Windows program mounts a drive: the suite's harness mounts a small one and names a folder
// on it; each drive of the suite is a folder of its own there.
Small_drive::Small_drive(const QString& mount_point, int) {
    const QString given = qEnvironmentVariable("LUMOTRA_TEST_SMALL_DRIVE");
    if (given.isEmpty()) {
        mount_point_ = mount_point;
        why_not_ = QStringLiteral("a full drive is staged on a small drive that the suite's "
                                  "harness mounts, and it named none (LUMOTRA_TEST_SMALL_DRIVE)");
        return;
    }
    static int drives = 0;
    mount_point_ = QDir(given).absoluteFilePath(
        QStringLiteral("drive-%1-%2").arg(QCoreApplication::applicationPid()).arg(++drives));
    if (!QDir().mkpath(mount_point_))
        why_not_ = QStringLiteral("cannot make a folder on the small drive ") + given;
}

Small_drive::~Small_drive() {
    if (why_not_.isEmpty()) {
        if (QDir::currentPath().startsWith(QDir(mount_point_).absolutePath()))
            QDir::setCurrent(QDir::tempPath());
        QDir(mount_point_).removeRecursively();
    }
}

qint64 Small_drive::free_bytes() const {
    ULARGE_INTEGER available{};
    const std::wstring path = QDir::toNativeSeparators(mount_point_).toStdWString();
    if (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr))
        return -1;
    return static_cast<qint64>(available.QuadPart);
}

bool Small_drive::fill_leaving(qint64 leave) {
    const std::wstring path =
        QDir::toNativeSeparators(mount_point_ + QStringLiteral("/filling")).toStdWString();
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const QByteArray block(64 * 1024, 'f');
    for (qint64 over = free_bytes() - leave; over > 0; over = free_bytes() - leave) {
        const DWORD chunk = static_cast<DWORD>(std::min<qint64>(over, block.size()));
        DWORD written = 0;
        if (!WriteFile(file, block.constData(), chunk, &written, nullptr) || written != chunk)
            break;
    }
    CloseHandle(file);
    return free_bytes() <= leave;
}

bool Small_drive::remove_filling() {
    const std::wstring path =
        QDir::toNativeSeparators(mount_point_ + QStringLiteral("/filling")).toStdWString();
    return DeleteFileW(path.c_str()) != 0;
}

QString Small_drive::drive_name() const {
    return QDir::toNativeSeparators(QDir(mount_point_).absolutePath()).left(3); // "Z:\"
}

namespace {

const QString everyone = QStringLiteral("*S-1-1-0");

bool icacls(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("icacls"), arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// True when a new file in `folder` is refused for want of rights.
bool refuses_files(const QString& folder) {
    const std::wstring probe =
        QDir::toNativeSeparators(folder + QStringLiteral("/refusal-probe")).toStdWString();
    HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_ACCESS_DENIED;
    CloseHandle(h);
    DeleteFileW(probe.c_str());
    return false;
}

} // namespace

Refused_folder::Refused_folder(const QString& folder)
    : folder_(QDir::toNativeSeparators(QFileInfo(folder).absoluteFilePath())) {
    // Adding files (WD) and folders (AD) denied to everyone; the rest (reading, deleting what
    // is there, reading and changing the list itself) stays allowed.
    if (icacls({folder_, QStringLiteral("/deny"), everyone + QStringLiteral(":(WD,AD)")}))
        how_ = How::access_list;
    if (how_ == How::access_list && refuses_files(folder_)) {
        not_under_wine(); // Wine takes the files: only a real Windows refuses them
        return;
    }
    undo();
    why_not_ = running_under_wine()
                   ? QStringLiteral("Wine checks a folder's Unix rights, not its access control "
                                    "list: a folder that denies adding files still takes them")
                   : QStringLiteral("icacls could not deny adding files to the folder");
}

void Refused_folder::undo() {
    if (how_ == How::access_list)
        icacls({folder_, QStringLiteral("/remove:d"), everyone});
    how_ = How::none;
}

#else

namespace {

QByteArray os_path(const QString& path) {
    return QFile::encodeName(path);
}

bool is_current_folder(const QString& folder) {
    return QDir::currentPath() == QDir(folder).absolutePath();
}

QString error_text(const char* what, int error) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(strerror(error)));
}

bool write_proc(const char* path, const QByteArray& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.constData(), text.size()) == text.size();
    return ::close(fd) == 0 && written;
}

// Not root: a user namespace gives the right to mount, which the kernel grants only to a
// process that has a single thread.
QString enter_user_namespace() {
    const QByteArray uid = QByteArray::number(::geteuid()), gid = QByteArray::number(::getegid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return error_text("unshare(CLONE_NEWUSER | CLONE_NEWNS)", errno);
    if (!write_proc("/proc/self/setgroups", "deny") ||
        !write_proc("/proc/self/uid_map", "0 " + uid + " 1") ||
        !write_proc("/proc/self/gid_map", "0 " + gid + " 1"))
        return error_text("mapping the user namespace", errno);
    return {};
}

} // namespace

QString enter_private_mounts() {
    static const QString why = []() -> QString {
        if (::unshare(CLONE_NEWNS) != 0) {
            const QString as_root = error_text("unshare(CLONE_NEWNS)", errno);
            if (const QString as_user = enter_user_namespace(); !as_user.isEmpty())
                return as_root + QStringLiteral("; ") + as_user;
        }
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return error_text("making the mounts private", errno);
        return {};
    }();
    return why;
}

namespace {

// A mount on the current folder is entered only by changing into it again; so is what lies
// beneath once it is gone.
void enter_again(const QString& folder, bool was_current) {
    if (was_current)
        QDir::setCurrent(folder);
}

// True when a new file in `folder` is refused for want of rights or a read-only mount.
bool refuses_files(const QString& folder) {
    const QByteArray probe = os_path(folder + QStringLiteral("/refusal-probe"));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno == EACCES || errno == EROFS;
    ::close(fd);
    ::unlink(probe.constData());
    return false;
}

} // namespace

Small_drive::Small_drive(const QString& mount_point, int megabytes)
    : mount_point_(QDir(mount_point).absolutePath()) {
    why_not_ = enter_private_mounts();
    if (!why_not_.isEmpty())
        return;
    const bool was_current = is_current_folder(mount_point_);
    const QByteArray options = "size=" + QByteArray::number(megabytes) + "m,mode=0755";
    if (::mount("tmpfs", os_path(mount_point_).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData()) != 0) {
        why_not_ = error_text("mounting a tmpfs", errno);
        return;
    }
    enter_again(mount_point_, was_current);
}

Small_drive::~Small_drive() {
    if (!why_not_.isEmpty())
        return;
    const bool was_current = QDir::currentPath().startsWith(mount_point_);
    if (was_current)
        QDir::setCurrent(mount_point_ + QStringLiteral("/.."));
    ::umount2(os_path(mount_point_).constData(), MNT_DETACH);
}

qint64 Small_drive::free_bytes() const {
    struct statvfs info {};
    if (::statvfs(os_path(mount_point_).constData(), &info) != 0)
        return -1;
    return static_cast<qint64>(info.f_bavail) * static_cast<qint64>(info.f_frsize);
}

bool Small_drive::fill_leaving(qint64 leave) {
    const int fd = ::open(os_path(mount_point_ + QStringLiteral("/filling")).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const QByteArray block(64 * 1024, 'f');
    for (qint64 over = free_bytes() - leave; over > 0; over = free_bytes() - leave) {
        const qint64 chunk = std::min<qint64>(over, block.size());
        if (::write(fd, block.constData(), chunk) != chunk)
            break;
    }
    ::close(fd);
    return free_bytes() <= leave;
}

bool Small_drive::remove_filling() {
    return ::unlink(os_path(mount_point_ + QStringLiteral("/filling")).constData()) == 0;
}

QString Small_drive::drive_name() const {
    return mount_point_;
}

Refused_folder::Refused_folder(const QString& folder) : folder_(QDir(folder).absolutePath()) {
    struct stat info {};
    if (::stat(os_path(folder_).constData(), &info) != 0) {
        why_not_ = error_text("stat", errno);
        return;
    }
    // Without write rights; root is not refused by a mode, so for root a read-only view.
    original_mode_ = info.st_mode & 07777;
    if (::chmod(os_path(folder_).constData(), 0555) == 0 && refuses_files(folder_)) {
        how_ = How::mode;
        return;
    }
    ::chmod(os_path(folder_).constData(), original_mode_);
    why_not_ = enter_private_mounts();
    if (!why_not_.isEmpty())
        return;
    const bool was_current = is_current_folder(folder_);
    const QByteArray name = os_path(folder_);
    if (::mount(name.constData(), name.constData(), nullptr, MS_BIND, nullptr) != 0) {
        why_not_ = error_text("bind-mounting the folder", errno);
        return;
    }
    how_ = How::mount;
    if (::mount(nullptr, name.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
        0) {
        why_not_ = error_text("making the bind mount read-only", errno);
        undo();
        return;
    }
    enter_again(folder_, was_current);
    if (!refuses_files(folder_)) {
        why_not_ = QStringLiteral("a read-only bind mount did not refuse new files");
        undo();
    }
}

void Refused_folder::undo() {
    const QByteArray name = os_path(folder_);
    if (how_ == How::mode)
        ::chmod(name.constData(), original_mode_);
    if (how_ == How::mount) {
        const bool was_current = is_current_folder(folder_);
        ::umount2(name.constData(), MNT_DETACH);
        enter_again(folder_, was_current);
    }
    how_ = How::none;
}

#endif

Refused_folder::~Refused_folder() {
    undo();
}

} // namespace lumotra::test
