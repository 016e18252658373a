#include "system_proxy.h"

#include "proxy_rules.h"

#ifdef _WIN32
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>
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

std::string scheme_of(const std::string& url) {
    return url.rfind("https:", 0) == 0 ? "https" : "http";
}

// The proxy (or "" for direct) from a proxy list and its bypass list.
std::string choose(const std::string& url, const std::string& list, const std::string& bypass) {
    if (list.empty() || bypasses_proxy(url, bypass))
        return {};
    return pick_proxy(list, scheme_of(url));
}

// What an automatic configuration answered for one address; `found` is false when no script
// could be found or run.
struct Auto_answer {
    bool found = false;
    std::string proxies;
    std::string bypass;
};

Auto_answer ask_winhttp(const std::wstring& url, const std::wstring& config_url, bool detect) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (!config_url.empty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = config_url.c_str();
    }
    if (detect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (!proxy_session() || !WinHttpGetProxyForUrl(proxy_session(), url.c_str(), &options, &info))
        return {};
    Auto_answer answer{true,
                       info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? narrow(info.lpszProxy)
                                                                            : std::string(),
                       narrow(info.lpszProxyBypass)};
    GlobalFree(info.lpszProxy);
    GlobalFree(info.lpszProxyBypass);
    return answer;
}

// A script server that does not answer, or auto-detection on a network without it, would
// otherwise cost every request its wait: answers and failures are kept for a while, one lookup
// serves every request that asks meanwhile, and none is waited for longer than this.
constexpr auto auto_answer_lifetime = std::chrono::minutes(5);
constexpr auto lookup_bound = std::chrono::seconds(10);

struct Kept_answer {
    std::shared_future<Auto_answer> answer;
    std::chrono::steady_clock::time_point expires;
};

Auto_answer automatic_proxies(const std::string& url, const std::wstring& config_url, bool detect) {
    static std::mutex mutex;
    static std::map<std::string, Kept_answer> kept;
    const std::string key = narrow(config_url.c_str()) + (detect ? "\n1\n" : "\n0\n") +
                            scheme_of(url) + "://" + host_of(url);
    const auto now = std::chrono::steady_clock::now();
    std::shared_future<Auto_answer> answer;
    {
        const std::lock_guard lock(mutex);
        const auto it = kept.find(key);
        if (it != kept.end() && now < it->second.expires) {
            answer = it->second.answer;
        } else {
            auto promise = std::make_shared<std::promise<Auto_answer>>();
            answer = promise->get_future().share();
            try {
                // Detached: a lookup past the bound finishes on its own and is forgotten.
                std::thread([promise, wide_url = widen(url), config_url, detect] {
                    promise->set_value(ask_winhttp(wide_url, config_url, detect));
                }).detach();
            } catch (const std::system_error&) {
                promise->set_value({});
            }
            kept[key] = {answer, now + auto_answer_lifetime};
        }
    }
    if (answer.wait_for(lookup_bound) == std::future_status::ready)
        return answer.get();
    // Too slow: a failure, kept like any answer, so the next requests do not wait again.
    std::promise<Auto_answer> failed;
    failed.set_value({});
    const std::lock_guard lock(mutex);
    kept[key] = {failed.get_future().share(),
                 std::chrono::steady_clock::now() + auto_answer_lifetime};
    return {};
}

} // namespace

std::optional<std::vector<std::string>> system_proxies_for(const std::string& url) {
    Ie_config ie;
    if (!WinHttpGetIEProxyConfigForCurrentUser(&ie.c))
        return std::nullopt;
    const bool automatic = ie.c.fAutoDetect || ie.c.lpszAutoConfigUrl;
    if (automatic) {
        const Auto_answer answer = automatic_proxies(
            url, ie.c.lpszAutoConfigUrl ? std::wstring(ie.c.lpszAutoConfigUrl) : std::wstring(),
            ie.c.fAutoDetect);
        // The script may name several proxies: each is tried in turn, as Windows does.
        if (answer.found)
            return bypasses_proxy(url, answer.bypass) ? std::vector<std::string>{""}
                                                      : pac_proxies(answer.proxies);
        // No script could be found or run: the manual settings count, as in the browser.
    }
    if (!ie.c.lpszProxy)
        return automatic ? std::optional<std::vector<std::string>>({""}) : std::nullopt;
    return std::vector<std::string>{
        choose(url, narrow(ie.c.lpszProxy), narrow(ie.c.lpszProxyBypass))};
}
#else
std::optional<std::vector<std::string>> system_proxies_for(const std::string&) {
    // curl reads http_proxy, https_proxy and no_proxy itself.
    return std::nullopt;
}
#endif

} // namespace lumotra
