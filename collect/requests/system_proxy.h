#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumotra {

// The proxies that the user's system settings name for `url`, in the order to try them, as
// curl wants them: "host:port", or with its protocol ("socks4://host:port"), or "" for a
// direct connection. Never an empty list. Nothing when the system names no proxy settings at
// all, in which case curl reads the proxy environment variables itself.
// On Windows: the user's Internet settings, an automatic configuration (a PAC address or
// auto-detection) resolved by WinHTTP for this address, else the manual proxy with its
// bypass list. What an automatic configuration answers, and that it failed, is kept per
// scheme and host for a few minutes, and no lookup takes longer than a few seconds.
std::optional<std::vector<std::string>> system_proxies_for(const std::string& url);

} // namespace lumotra
