#include "process_ends.h"

#include "test_files.h"

#include <QString>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace lumotra::test {

bool process_gone(long long id) {
#ifdef _WIN32
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (!process)
        return true;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
#else
    const QByteArray stat = read_file(QStringLiteral("/proc/%1/stat").arg(id));
    if (stat.isEmpty())
        return true;
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 || stat.mid(close + 2, 1) == "Z";
#endif
}

bool wait_gone(long long id, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!process_gone(id)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace lumotra::test
