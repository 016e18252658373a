#include "proxy_rules.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace lumotra {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::vector<std::string> entries(const std::string& list, const char* separators) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find_first_of(separators, start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            out.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// '*' matches any run of characters (none included); everything else matches itself.
bool glob_match(const std::string& pattern, const std::string& text) {
    size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace

std::string host_of(const std::string& url) {
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos)
        end = url.size();
    std::string authority = url.substr(start, end - start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority = authority.substr(at + 1);
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        return lower(
            authority.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    }
    return lower(authority.substr(0, authority.find(':')));
}

std::string pick_proxy(const std::string& list, const std::string& scheme) {
    std::string fallback;
    for (const std::string& item : entries(list, "; \t")) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            if (fallback.empty())
                fallback = item;
        } else if (lower(item.substr(0, eq)) == scheme) {
            return item.substr(eq + 1);
        }
    }
    return fallback;
}

bool bypasses_proxy(const std::string& host, const std::string& bypass_list) {
    const std::string name = lower(host);
    // Loopback never goes through a proxy, as with Windows' own clients.
    if (name == "localhost" || name == "::1" || name.rfind("127.", 0) == 0)
        return true;
    for (std::string entry : entries(lower(bypass_list), "; \t\r\n")) {
        if (entry == "<local>") {
            if (name.find('.') == std::string::npos && name.find(':') == std::string::npos)
                return true;
            continue;
        }
        const size_t scheme = entry.find("://");
        if (scheme != std::string::npos)
            entry = entry.substr(scheme + 3);
        if (glob_match(entry, name))
            return true;
    }
    return false;
}

} // namespace lumotra
