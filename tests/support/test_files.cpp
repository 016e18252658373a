#include "test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef _WIN32
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>
#include <windows.h>
#include <winioctl.h>
#else
#include <cstdio>
#include <sys/time.h>
#endif

namespace lumotra::test {

namespace {

// Beside the tests in the test zip, which has one folder for all its programs; in the build's
// app/ folder otherwise.
QString worker_from(const QString& tests_folder) {
    const QString beside =
        tests_folder + QLatin1Char('/') + QStringLiteral(LUMOTRA_PICTURE_WORKER_FILE);
    if (QFileInfo::exists(beside))
        return beside;
    return tests_folder + QStringLiteral("/../app/") + QStringLiteral(LUMOTRA_PICTURE_WORKER_FILE);
}

} // namespace

QString built_picture_worker() {
    return worker_from(QCoreApplication::applicationDirPath());
}

QString built_picture_worker(const char* argv0) {
    return worker_from(QFileInfo(QString::fromLocal8Bit(argv0)).absolutePath());
}

QString helper_program(const QString& name) {
#ifdef _WIN32
    const QString suffix = QStringLiteral(".exe");
#else
    const QString suffix;
#endif
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name + suffix;
}

#ifdef _WIN32
bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

bool hidden_from_user(const QString& path) {
    const DWORD a = GetFileAttributesW(QDir::toNativeSeparators(path).toStdWString().c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_HIDDEN);
}

bool set_modified_time(const QString& path, const QDateTime& when) {
    // Write-attributes access is granted on read-only files too.
    HANDLE h = CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(),
                           FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // 100-ns intervals since 1601-01-01.
    const ULONGLONG ticks =
        static_cast<ULONGLONG>(when.toMSecsSinceEpoch() + 11644473600000LL) * 10000ULL;
    FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    const bool ok = SetFileTime(h, nullptr, nullptr, &t) != 0;
    CloseHandle(h);
    return ok;
}

bool make_folder_link(const QString& link, const QString& target) {
    // A junction: a folder whose mount-point reparse data names the target's NT path.
    struct Mount_point {
        DWORD tag;
        WORD length, reserved, substitute_offset, substitute_length, print_offset, print_length;
        WCHAR paths[1];
    };
    const std::wstring print = QDir::toNativeSeparators(target).toStdWString();
    const std::wstring substitute = L"\\??\\" + print;
    const size_t sub_bytes = substitute.size() * 2, print_bytes = print.size() * 2;
    const size_t size = offsetof(Mount_point, paths) + sub_bytes + 2 + print_bytes + 2;
    std::vector<char> buffer(size);
    auto* m = reinterpret_cast<Mount_point*>(buffer.data());
    m->tag = IO_REPARSE_TAG_MOUNT_POINT;
    m->length = static_cast<WORD>(size - 8);
    m->substitute_length = static_cast<WORD>(sub_bytes);
    m->print_offset = static_cast<WORD>(sub_bytes + 2);
    m->print_length = static_cast<WORD>(print_bytes);
    std::memcpy(m->paths, substitute.data(), sub_bytes);
    std::memcpy(reinterpret_cast<char*>(m->paths) + sub_bytes + 2, print.data(), print_bytes);
    const std::wstring name = QDir::toNativeSeparators(QDir(link).absolutePath()).toStdWString();
    if (!CreateDirectoryW(name.c_str(), nullptr))
        return false;
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD n = 0;
    const bool made = h != INVALID_HANDLE_VALUE &&
                      DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, m, static_cast<DWORD>(size),
                                      nullptr, 0, &n, nullptr);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    if (!made)
        RemoveDirectoryW(name.c_str());
    return made;
}

bool not_under_wine() {
    if (running_under_wine())
        return false;
    qInfo("%s", real_windows_note);
    return true;
}

bool marked_temporary(const QString& path) {
    const DWORD a = GetFileAttributesW(QDir::toNativeSeparators(path).toStdWString().c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_TEMPORARY);
}

Open_for_reading::Open_for_reading(const QString& path, bool share_delete) {
    const DWORD share = FILE_SHARE_READ | (share_delete ? FILE_SHARE_DELETE : 0);
    HANDLE h = CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), GENERIC_READ,
                           share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ok_ = h != INVALID_HANDLE_VALUE;
    handle_ = ok_ ? h : nullptr;
}

Open_for_reading::~Open_for_reading() {
    if (ok_)
        CloseHandle(static_cast<HANDLE>(handle_));
}
#else
bool running_under_wine() {
    return false;
}

bool not_under_wine() {
    return true;
}

bool hidden_from_user(const QString& path) {
    return QFileInfo(path).fileName().startsWith(QLatin1Char('.'));
}

bool set_modified_time(const QString& path, const QDateTime& when) {
    const qint64 ms = when.toMSecsSinceEpoch();
    const timeval times[2] = {{static_cast<time_t>(ms / 1000), 0},
                              {static_cast<time_t>(ms / 1000), 0}};
    return ::utimes(QFile::encodeName(path).constData(), times) == 0;
}

bool make_folder_link(const QString& link, const QString& target) {
    return QFile::link(target, link);
}

bool marked_temporary(const QString&) {
    return false;
}

Open_for_reading::Open_for_reading(const QString& path, bool) {
    std::FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
    ok_ = f != nullptr;
    handle_ = f;
}

Open_for_reading::~Open_for_reading() {
    if (ok_)
        std::fclose(static_cast<std::FILE*>(handle_));
}
#endif

QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write_plain(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace lumotra::test
