/*
 * Reads the current user's proxy list on Windows and picks the server for the address's scheme; on
 * other platforms the answer is empty. The list is copied to UTF-8 before the system's strings are
 * freed, and only the copy is parsed.
 */
#include "system_proxy.h"

#ifdef _WIN32
#include <windows.h>
#include <winhttp.h>
#endif

namespace lumotra {

#ifdef _WIN32
namespace {

std::string narrow(const wchar_t* text) {
    if (!text)
        return {};
    // With length -1 the count includes the terminating null: 1 means empty text and 0 a failure,
    // and the result holds n - 1 bytes.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return {};
    std::string out(static_cast<size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

// The WinINet proxy list is "host:port" or "http=host:port;https=host:port;...".
std::string pick_proxy(const std::string& list, const std::string& scheme) {
    // The first entry without '=' is kept while the search goes on, since the scheme's own entry
    // wins wherever it stands: "p:1;https=q:2" gives "q:2" for https and "p:1" for http.
    std::string fallback;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find_first_of("; ", start);
        if (end == std::string::npos)
            end = list.size();
        const std::string item = list.substr(start, end - start);
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            if (!item.empty() && fallback.empty())
                fallback = item;
        } else if (item.compare(0, eq, scheme) == 0) {
            return item.substr(eq + 1);
        }
        start = end + 1;
    }
    return fallback;
}

} // namespace

std::string system_proxy_for(const std::string& url) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
        return {};
    const std::string list = narrow(config.lpszProxy);
    // The caller owns these three strings, and each may be null.
    if (config.lpszProxy)
        GlobalFree(config.lpszProxy);
    if (config.lpszProxyBypass)
        GlobalFree(config.lpszProxyBypass);
    if (config.lpszAutoConfigUrl)
        GlobalFree(config.lpszAutoConfigUrl);
    const std::string scheme = url.rfind("https:", 0) == 0 ? "https" : "http";
    return pick_proxy(list, scheme);
}
#else
std::string system_proxy_for(const std::string&) {
    // curl reads http_proxy, https_proxy and no_proxy itself.
    return {};
}
#endif

} // namespace lumotra
