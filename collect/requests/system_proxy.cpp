#include "system_proxy.h"

#include "proxy_rules.h"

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
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return {};
    std::string out(static_cast<size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring widen(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 1)
        return {};
    std::wstring out(static_cast<size_t>(n - 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
    return out;
}

struct Ie_config {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG c{};
    ~Ie_config() {
        GlobalFree(c.lpszProxy);
        GlobalFree(c.lpszProxyBypass);
        GlobalFree(c.lpszAutoConfigUrl);
    }
};

// One WinHTTP session for every lookup: it caches what auto-detection and PAC scripts found.
HINTERNET proxy_session() {
    static const HINTERNET session = [] {
        HINTERNET s = WinHttpOpen(L"Lumotra", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
        if (s)
            WinHttpSetTimeouts(s, 5000, 5000, 5000, 5000); // a PAC server that never answers
        return s;
    }();
    return session;
}

// The proxy (or "" for direct) from a proxy list and its bypass list.
std::string choose(const std::string& url, const std::string& list, const std::string& bypass) {
    if (list.empty() || bypasses_proxy(url, bypass))
        return {};
    return pick_proxy(list, url.rfind("https:", 0) == 0 ? "https" : "http");
}

} // namespace

std::optional<std::string> system_proxy_for(const std::string& url) {
    Ie_config ie;
    if (!WinHttpGetIEProxyConfigForCurrentUser(&ie.c))
        return std::nullopt;
    if (ie.c.fAutoDetect || ie.c.lpszAutoConfigUrl) {
        WINHTTP_AUTOPROXY_OPTIONS options{};
        if (ie.c.lpszAutoConfigUrl) {
            options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
            options.lpszAutoConfigUrl = ie.c.lpszAutoConfigUrl;
        }
        if (ie.c.fAutoDetect) {
            options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
            options.dwAutoDetectFlags =
                WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        }
        options.fAutoLogonIfChallenged = TRUE;
        WINHTTP_PROXY_INFO info{};
        const std::wstring wide_url = widen(url);
        if (proxy_session() &&
            WinHttpGetProxyForUrl(proxy_session(), wide_url.c_str(), &options, &info)) {
            const std::string answer =
                info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? narrow(info.lpszProxy) : "";
            const std::string bypass = narrow(info.lpszProxyBypass);
            GlobalFree(info.lpszProxy);
            GlobalFree(info.lpszProxyBypass);
            // The script may name several proxies; a request runs on one curl handle, which
            // cannot move to the next proxy mid-request, so the first usable one serves.
            return bypasses_proxy(url, bypass) ? std::string() : pac_proxies(answer).front();
        }
        // No script could be found or run: the manual settings count, as in the browser.
    }
    if (!ie.c.lpszProxy)
        return ie.c.fAutoDetect || ie.c.lpszAutoConfigUrl ? std::optional<std::string>("")
                                                          : std::nullopt;
    return choose(url, narrow(ie.c.lpszProxy), narrow(ie.c.lpszProxyBypass));
}
#else
std::optional<std::string> system_proxy_for(const std::string&) {
    // curl reads http_proxy, https_proxy and no_proxy itself.
    return std::nullopt;
}
#endif

} // namespace lumotra
