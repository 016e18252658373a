#pragma once

#include <string>

namespace lumotra {

// The host part of an http(s) address, lower case, without user, port or IPv6 brackets.
std::string host_of(const std::string& url);

// The proxy a Windows proxy list names for `scheme` ("http" or "https"). The list is
// "host:port", or entries like "http=host:port;https=host:port"; a plain entry serves every
// scheme. Empty when the list names none for it.
std::string pick_proxy(const std::string& list, const std::string& scheme);

// True when `host` is exempt from the proxy by a Windows bypass list: entries separated by ';'
// (or spaces), "*" matching any run of characters, case ignored, an optional "scheme://" in
// front, and "<local>" for any host name without a dot. Loopback hosts are always exempt.
bool bypasses_proxy(const std::string& host, const std::string& bypass_list);

} // namespace lumotra
