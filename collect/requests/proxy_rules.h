#pragma once

#include <string>
#include <vector>

namespace lumotra {

// The host part of an http(s) address, lower case, without user, port or IPv6 brackets.
std::string host_of(const std::string& url);

// The proxy a Windows proxy list names for `scheme` ("http" or "https"), as curl wants it.
// The list is "host:port", or entries like "http=host:port;https=host:port;socks=host:port"
// separated by ';' or spaces. The scheme's own entry wins, then a plain entry (it serves every
// scheme), then a "socks=" entry, given as "socks4://host:port". Empty when it names none.
std::string pick_proxy(const std::string& list, const std::string& scheme);

// True when the address `url` is exempt from the proxy by a Windows bypass list: entries
// "[scheme://]host[:port]" separated by ';' or spaces, "*" in the host matching any run of
// characters, case ignored, and "<local>" for any host name without a dot. An entry with a
// scheme holds for that scheme only; one with a port for that port only (the address's own,
// else 80 for http and 443 for https). Loopback hosts are always exempt.
bool bypasses_proxy(const std::string& url, const std::string& bypass_list);

// The proxies a PAC answer names, in order, as curl wants them; "" is a direct connection.
// The answer lists "host:port" or "PROXY host:port", "SOCKS host:port", "DIRECT" and the like,
// separated by ';' or spaces. Never empty: an answer that names nothing usable means direct.
std::vector<std::string> pac_proxies(const std::string& answer);

} // namespace lumotra
