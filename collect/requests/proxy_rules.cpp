#include "proxy_rules.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <utility>

namespace lumotra {

namespace {

// Windows writes its lists with ';', and people type spaces and line breaks into them.
constexpr const char* separators = "; \t\r\n";
constexpr const char* spaces = " \t\r\n";
constexpr int any_port = -2; // a bypass entry that names no port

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

// An IPv4 address literal: four decimal parts of 0 to 255, joined by dots.
bool is_ipv4_literal(const std::string& name, int& first) {
    int parts = 0, value = -1, digits = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        const char c = i < name.size() ? name[i] : '.';
        if (c == '.') {
            if (digits == 0 || value > 255 || ++parts > 4)
                return false;
            if (parts == 1)
                first = value;
            value = -1;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 3) {
            value = (value < 0 ? 0 : value * 10) + (c - '0');
            ++digits;
        } else {
            return false;
        }
    }
    return parts == 4;
}

// The names Windows never sends through a proxy: localhost and the loopback literals
// (127.0.0.0/8 and ::1), not a host name that merely begins with "127.".
bool is_loopback(const std::string& name) {
    int first = -1;
    return name == "localhost" || name == "::1" || (is_ipv4_literal(name, first) && first == 127);
}

struct Host_port {
    std::string host;
    std::string after; // what follows the host: "", ":port", or something malformed
};

// Splits "host[:port]" or "[v6]:port". A bare IPv6 address has more than one ':' and no port.
Host_port split_host_port(const std::string& text) {
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos)
            return {text.substr(1), {}};
        return {text.substr(1, close - 1), text.substr(close + 1)};
    }
    const size_t colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos)
        return {text, {}};
    return {text.substr(0, colon), text.substr(colon)};
}

// The port in `after` (":8080"): `unwritten` when none is written, -1 when it is no port.
int written_port(const std::string& after, int unwritten) {
    if (after.empty() || after == ":")
        return unwritten;
    if (after[0] != ':' || after.size() > 6)
        return -1;
    int port = 0;
    for (size_t i = 1; i < after.size(); ++i) {
        if (after[i] < '0' || after[i] > '9')
            return -1;
        port = port * 10 + (after[i] - '0');
    }
    return port <= 65535 ? port : -1;
}

struct Address {
    std::string scheme; // lower case; "http" when the address names none
    std::string host;   // lower case, without brackets
    int port = -1;      // the written or the scheme's default port; -1 when unknown
};

Address address_of(const std::string& url) {
    Address a{"http", {}, -1};
    size_t start = 0;
    const size_t sep = url.find("://");
    if (sep != std::string::npos && sep < url.find_first_of("/?#")) { // not "://" in a query
        a.scheme = lower(url.substr(0, sep));
        start = sep + 3;
    }
    const size_t end = std::min(url.find_first_of("/?#", start), url.size());
    std::string authority = url.substr(start, end - start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    const Host_port parts = split_host_port(authority);
    a.host = lower(parts.host);
    const int default_port = a.scheme == "https" ? 443 : a.scheme == "http" ? 80 : -1;
    a.port = written_port(parts.after, default_port);
    return a;
}

// Whether one bypass entry (lower case, not "<local>") covers the address. A malformed port
// makes the entry cover nothing rather than everything.
bool entry_covers(const std::string& entry, const Address& a) {
    const size_t sep = entry.find("://");
    if (sep != std::string::npos && !glob_match(entry.substr(0, sep), a.scheme))
        return false;
    const Host_port parts =
        split_host_port(sep == std::string::npos ? entry : entry.substr(sep + 3));
    const int port = written_port(parts.after, any_port);
    if (port == -1 || (port != any_port && port != a.port))
        return false;
    return glob_match(parts.host, a.host);
}

// WinINet speaks SOCKS version 4 to a "socks=" server, and browsers read the entry the same
// way; curl's socks4 also resolves the name on this side, as they do. A server written with
// its own protocol ("socks5://...") keeps it.
std::string as_socks_server(const std::string& server) {
    return server.find("://") == std::string::npos ? "socks4://" + server : server;
}

// How curl writes a server after a PAC word ("PROXY", "SOCKS", ...); nothing for a word that
// names no kind of proxy.
std::optional<std::string> pac_prefix(const std::string& word) {
    static constexpr std::pair<std::string_view, std::string_view> kinds[] = {
        {"proxy", ""},           {"http", ""},
        {"https", "https://"},   {"socks", "socks4://"},
        {"socks4", "socks4://"}, {"socks5", "socks5://"}};
    for (const auto& [name, prefix] : kinds) {
        if (word == name)
            return std::string(prefix);
    }
    return std::nullopt;
}

// Appends the proxies that the words of one ';'-separated part of a PAC answer name.
void add_pac_part(const std::vector<std::string>& words, std::vector<std::string>& proxies) {
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string word = lower(words[i]);
        const bool has_next = i + 1 < words.size();
        if (word == "direct") {
            proxies.emplace_back();
        } else if (const std::optional<std::string> prefix = pac_prefix(word)) {
            if (has_next)
                proxies.push_back(*prefix + words[++i]);
        } else if (has_next && word.find_first_of(".:") == std::string::npos) {
            ++i; // a kind this program does not speak ("QUIC host:port"), with its server
        } else {
            proxies.push_back(words[i]); // WinHTTP's own form: the bare server
        }
    }
}

} // namespace

std::string host_of(const std::string& url) {
    return address_of(url).host;
}

std::string pick_proxy(const std::string& list, const std::string& scheme) {
    std::string plain, socks;
    for (const std::string& item : entries(list, separators)) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            if (plain.empty())
                plain = item;
            continue;
        }
        const std::string name = lower(item.substr(0, eq)), server = item.substr(eq + 1);
        if (server.empty())
            continue; // "http=" names no server
        if (name == scheme)
            return server;
        if (name == "socks" && socks.empty())
            socks = server;
    }
    return plain.empty() && !socks.empty() ? as_socks_server(socks) : plain;
}

bool bypasses_proxy(const std::string& url, const std::string& bypass_list) {
    const Address address = address_of(url);
    const std::string& name = address.host;
    // Loopback never goes through a proxy, as with Windows' own clients.
    if (is_loopback(name))
        return true;
    for (const std::string& entry : entries(lower(bypass_list), separators)) {
        if (entry == "<local>") {
            if (name.find_first_of(".:") == std::string::npos)
                return true;
        } else if (entry_covers(entry, address)) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> pac_proxies(const std::string& answer) {
    std::vector<std::string> proxies;
    for (const std::string& part : entries(answer, ";"))
        add_pac_part(entries(part, spaces), proxies);
    if (proxies.empty())
        proxies.emplace_back(); // nothing usable: direct, as browsers do
    return proxies;
}

} // namespace lumotra
