#pragma once

#include <optional>
#include <string>

namespace lumotra {

// The proxy that the user's system settings name for `url`, as curl wants it: "host:port" or
// with its protocol ("socks4://host:port"), or "" for a direct connection. Nothing when the
// system names no proxy settings at all, in which case curl reads the proxy environment
// variables itself.
// On Windows: the user's Internet settings, an automatic configuration (a PAC address or
// auto-detection) resolved by WinHTTP for this address, else the manual proxy with its
// bypass list.
std::optional<std::string> system_proxy_for(const std::string& url);

} // namespace lumotra
