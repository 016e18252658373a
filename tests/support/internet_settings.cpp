#include "internet_settings.h"

#ifdef _WIN32
#include <string>
#include <vector>
#include <windows.h>
#endif

namespace lumotra::test {

#ifdef _WIN32
namespace {

const wchar_t* const settings_key =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const wchar_t* const connections_key =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

void put_dword(std::vector<BYTE>& out, DWORD v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

void put_string(std::vector<BYTE>& out, const QByteArray& s) {
    put_dword(out, static_cast<DWORD>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

void set_string(HKEY key, const wchar_t* name, const QString& value) {
    if (value.isEmpty()) {
        RegDeleteValueW(key, name);
        return;
    }
    const std::wstring v = value.toStdWString();
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                   static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
}

bool apply(const QString& proxy, const QString& bypass, const QString& pac_url) {
    HKEY settings = nullptr, connections = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, settings_key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &settings, nullptr) != ERROR_SUCCESS)
        return false;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, connections_key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &connections, nullptr) != ERROR_SUCCESS) {
        RegCloseKey(settings);
        return false;
    }
    // Flags: 1 direct, 2 manual proxy, 4 automatic configuration script.
    DWORD flags = 1;
    if (!proxy.isEmpty())
        flags |= 2;
    if (!pac_url.isEmpty())
        flags |= 4;
    std::vector<BYTE> blob;
    put_dword(blob, 0x46);
    put_dword(blob, 1);
    put_dword(blob, flags);
    put_string(blob, proxy.toLatin1());
    put_string(blob, bypass.toLatin1());
    put_string(blob, pac_url.toLatin1());
    blob.resize(blob.size() + 32, 0);
    const bool written =
        RegSetValueExW(connections, L"DefaultConnectionSettings", 0, REG_BINARY, blob.data(),
                       static_cast<DWORD>(blob.size())) == ERROR_SUCCESS;
    const DWORD enable = proxy.isEmpty() ? 0 : 1;
    RegSetValueExW(settings, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable),
                   sizeof enable);
    set_string(settings, L"ProxyServer", proxy);
    set_string(settings, L"ProxyOverride", bypass);
    set_string(settings, L"AutoConfigURL", pac_url);
    RegCloseKey(connections);
    RegCloseKey(settings);
    return written;
}

} // namespace

Internet_settings::Internet_settings(const QString& proxy, const QString& bypass,
                                     const QString& pac_url)
    : active_(apply(proxy, bypass, pac_url)) {}

Internet_settings::~Internet_settings() {
    if (active_)
        apply(QString(), QString(), QString()); // a direct connection again
}
#else
Internet_settings::Internet_settings(const QString&, const QString&, const QString&) {}
Internet_settings::~Internet_settings() = default;
#endif

} // namespace lumotra::test
