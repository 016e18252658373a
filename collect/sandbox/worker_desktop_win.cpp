#include "sandbox/worker_desktop_win.h"

#include "sandbox/user_descriptor_win.h"

#include <QRandomGenerator>
#include <windows.h>

namespace lumotra {

namespace {

std::wstring object_name(HANDLE object) {
    DWORD size = 0;
    GetUserObjectInformationW(object, UOI_NAME, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::wstring name(size / sizeof(wchar_t), L'\0');
    if (!GetUserObjectInformationW(object, UOI_NAME, name.data(), size, &size))
        return {};
    name.resize(wcsnlen(name.c_str(), name.size()));
    return name;
}

// Only the program's own user, and the system, may open it: a worker connects to it while its
// main thread still holds the warm-up's token (low integrity), and keeps that one handle.
std::wstring make_desktop() {
    // With a low label: an object without one counts as medium, and a worker at low integrity
    // could not connect to it.
    PSECURITY_DESCRIPTOR descriptor = descriptor_for_own_user(L"(A;;GA;;;SY)S:(ML;;NW;;;LW)");
    if (!descriptor)
        return {};
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const std::wstring name = L"lumotra-workers-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(QRandomGenerator::system()->generate64());
    // Never closed: the desktop lives as long as the program.
    const HDESK desktop =
        CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, &attributes);
    LocalFree(descriptor);
    if (!desktop)
        return {};
    const std::wstring station = object_name(GetProcessWindowStation());
    if (station.empty())
        return {};
    return station + L"\\" + name;
}

} // namespace

std::wstring worker_desktop() {
    // Never destroyed: a worker may be starting on another thread while the program exits.
    static const std::wstring* const desktop = new std::wstring(make_desktop());
    return *desktop;
}

} // namespace lumotra
