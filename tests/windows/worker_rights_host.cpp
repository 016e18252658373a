// The program's side of worker_rights_probe, as the program holds its workers:
//   worker_rights_host PROBE   starts PROBE with Worker_process and a plain child (itself,
//                              waiting), prints both process ids and waits to be killed
//   worker_rights_host wait    ends after a minute: it outlives its parent, as any Windows
//                              process does
#include "picture_bounds.h"
#include "sandbox/worker_process.h"

#include <QString>
#include <cstdio>
#include <string>
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

namespace {

DWORD start_plain_child() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" wait";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &started))
        return 0;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return started.dwProcessId;
}

} // namespace

int main() {
    // The probe's path as the system gave it, in Unicode: the test zip may lie under any name.
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count < 2)
        return 1;
    const std::wstring first = arguments[1];
    LocalFree(arguments);
    if (first == L"wait") {
        Sleep(60'000);
        return 0;
    }
    const auto worker = lumotra::Worker_process::start(QString::fromStdWString(first),
                                                       lumotra::picture_bounds::max_memory);
    if (!worker)
        return 1;
    std::printf("%lld %lu\n", worker->id(), start_plain_child());
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
