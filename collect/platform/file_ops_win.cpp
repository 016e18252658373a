#include "file_ops.h"
#include "long_path_win.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include <windows.h>

namespace lumotra {

namespace {

std::wstring native(const QString& path) {
    return long_path_form(path).toStdWString();
}

struct Handle {
    HANDLE h;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

// What a reader that does not share deletion, or a delete still pending, answers.
bool held_by_another(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_LOCK_VIOLATION;
}

// Runs `attempt` until it succeeds, fails for another reason, or the retry time is over;
// the last error is the last attempt's.
template <typename Attempt> bool retry_while_held(Attempt attempt) {
    const ULONGLONG deadline = GetTickCount64() + held_file_retry_ms;
    DWORD pause = 10;
    for (;;) {
        if (attempt())
            return true;
        const DWORD error = GetLastError();
        const ULONGLONG now = GetTickCount64();
        if (!held_by_another(error) || now >= deadline) {
            SetLastError(error);
            return false;
        }
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, deadline - now)));
        pause = std::min<DWORD>(pause * 2, 250);
    }
}

// Deletes `name`, a read-only one too (a half-written partial is read-only); true when it is
// gone, also when it was not there.
bool delete_file(const std::wstring& name) {
    return retry_while_held([&] {
        if (DeleteFileW(name.c_str()))
            return true;
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return true;
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_READONLY)) {
            if (SetFileAttributesW(name.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) &&
                DeleteFileW(name.c_str()))
                return true;
            error = GetLastError();
        }
        SetLastError(error);
        return false;
    });
}

bool write_all(HANDLE file, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<qsizetype>(bytes.size() - done, 1 << 30));
        DWORD n = 0;
        if (!WriteFile(file, bytes.constData() + done, chunk, &n, nullptr))
            return false;
        // A write cut short is tried again for the rest, whose failure tells why (Wine, for
        // one, writes what fits on a full drive and fails only the next write).
        if (n == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        done += n;
    }
    return true;
}

Write_result fault_of(DWORD error, const QString& path) {
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return write_fault_at(Write_fault::disk_full, path);
    case ERROR_DIRECTORY:
    case ERROR_ALREADY_EXISTS:
        return write_fault_at(Write_fault::in_the_way, path);
    default: // ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT, a working folder that is gone, ...
        return write_fault_at(Write_fault::refused, path);
    }
}

// Creates `path` with `attributes` and writes `bytes` into it; deletes it again on failure.
Write_result write_file(const QString& path, DWORD disposition, DWORD attributes,
                        const QByteArray& bytes, bool flush) {
    const std::wstring name = native(path);
    bool written = false;
    DWORD error = ERROR_SUCCESS;
    {
        // Not retried: a fresh name is never held, and a folder that refuses new files (a
        // read-only place) refuses them for good.
        Handle file{
            CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, disposition, attributes, nullptr)};
        if (file.h == INVALID_HANDLE_VALUE)
            return fault_of(GetLastError(), path);
        written = write_all(file.h, bytes) && (!flush || FlushFileBuffers(file.h));
        if (!written)
            error = GetLastError();
    }
    if (written)
        return {};
    delete_file(name);
    return fault_of(error, path);
}

bool rename_over(const std::wstring& source, const std::wstring& target) {
    {
        // POSIX semantics (Windows 10 1607 and later): the old file may stay open elsewhere.
        Handle file{CreateFileW(source.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (file.h != INVALID_HANDLE_VALUE) {
            const size_t name_bytes = target.size() * sizeof(wchar_t);
            std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
            auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
            // FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS, through
            // the union's flag word (mingw's header names only the older boolean).
            constexpr DWORD replace_posix = 0x1 | 0x2;
            std::memcpy(info, &replace_posix, sizeof replace_posix);
            info->RootDirectory = nullptr;
            info->FileNameLength = static_cast<DWORD>(name_bytes);
            std::memcpy(info->FileName, target.data(), name_bytes);
            constexpr auto rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
            if (SetFileInformationByHandle(file.h, rename_info_ex, info,
                                           static_cast<DWORD>(buffer.size())))
                return true;
        }
    }
    return MoveFileExW(source.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

} // namespace

Write_result write_scratch_file(const QString& path, const QByteArray& bytes) {
    // Read back at once and deleted: the cache may keep it, nothing needs it on the disk.
    return write_file(path, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED,
                      bytes, false);
}

// While it is written, a partial file is hidden (so Explorer never lists a half-written copy)
// and read-only, which marks it unfinished: the hidden attribute alone cannot, since Wine, like
// some tools, shows every dot name as hidden. This handle may write it all the same.
constexpr DWORD unfinished_attributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

Write_result write_hidden_file(const QString& path, const QByteArray& bytes) {
    return write_file(path, CREATE_NEW, unfinished_attributes, bytes, true);
}

Write_result make_folder(const QString& folder) {
    // Three tries: another thread may make a parent, or make and remove the folder, meanwhile.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (CreateDirectoryW(native(folder).c_str(), nullptr))
            return {};
        const DWORD error = GetLastError();
        const QFileInfo info(folder); // a junction to a folder serves as the folder
        if (error == ERROR_ALREADY_EXISTS && info.isDir())
            return {};
        if (error == ERROR_ALREADY_EXISTS && !info.exists())
            continue;
        // A missing parent, or a parent that is a file, answers ERROR_PATH_NOT_FOUND.
        const QString parent = info.path();
        if (error != ERROR_PATH_NOT_FOUND || parent == folder || parent == QLatin1String("."))
            return fault_of(error, folder);
        if (const Write_result made = make_folder(parent); !made)
            return made;
    }
    return write_fault_at(Write_fault::refused, folder);
}

bool unhide_file(const QString& path) {
    const std::wstring name = native(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD plain = attributes & ~unfinished_attributes;
    return retry_while_held([&] {
        return SetFileAttributesW(name.c_str(), plain ? plain : FILE_ATTRIBUTE_NORMAL) != 0;
    });
}

Entry_info entry_info(const QString& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    Entry_info out;
    // The attributes of the entry itself: a link or junction reports its reparse point.
    if (!GetFileAttributesExW(native(path).c_str(), GetFileExInfoStandard, &data))
        return out;
    const DWORD a = data.dwFileAttributes;
    out.kind = (a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) ? Entry_kind::other
               : (a & FILE_ATTRIBUTE_DIRECTORY)                             ? Entry_kind::folder
                                                                            : Entry_kind::file;
    // 100-ns steps since 1601 to milliseconds since 1970.
    const ULONGLONG ticks =
        (ULONGLONG(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    out.modified = QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(ticks / 10000) - 11644473600000LL, Qt::UTC);
    out.size = static_cast<qint64>((ULONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    out.unfinished = out.kind == Entry_kind::file && (a & FILE_ATTRIBUTE_READONLY);
    return out;
}

bool is_unfinished_file(const QString& path) {
    return entry_info(path).unfinished;
}

bool rename_to_new_name(const QString& from, const QString& to) {
    const std::wstring source = native(from), target = native(to);
    return retry_while_held(
        [&] { return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0; });
}

bool replace_file(const QString& from, const QString& to) {
    const std::wstring source = native(from), target = native(to);
    return retry_while_held([&] { return rename_over(source, target); });
}

bool remove_file(const QString& path) {
    return delete_file(native(path));
}

} // namespace lumotra
