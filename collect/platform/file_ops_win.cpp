#include "file_ops.h"

#include <QDir>
#include <cstring>
#include <string>
#include <vector>
#include <windows.h>

namespace lumotra {

namespace {

std::wstring native(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

struct Handle {
    HANDLE h;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

} // namespace

bool write_hidden_file(const QString& path, const QByteArray& bytes) {
    const std::wstring name = native(path);
    bool written = false;
    {
        // Hidden from its first moment, so Explorer never lists a half-written copy.
        Handle file{CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED,
                                nullptr)};
        if (file.h == INVALID_HANDLE_VALUE)
            return false;
        written = true;
        qsizetype done = 0;
        while (written && done < bytes.size()) {
            const DWORD chunk =
                static_cast<DWORD>(std::min<qsizetype>(bytes.size() - done, 1 << 30));
            DWORD n = 0;
            written = WriteFile(file.h, bytes.constData() + done, chunk, &n, nullptr) && n == chunk;
            done += n;
        }
        written = written && FlushFileBuffers(file.h);
    }
    if (!written)
        DeleteFileW(name.c_str());
    return written;
}

bool unhide_file(const QString& path) {
    const std::wstring name = native(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD plain = attributes & ~(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    return SetFileAttributesW(name.c_str(), plain ? plain : FILE_ATTRIBUTE_NORMAL) != 0;
}

bool replace_file(const QString& from, const QString& to) {
    const std::wstring source = native(from), target = native(to);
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

} // namespace lumotra
