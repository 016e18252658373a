#pragma once

#include <string>

namespace lumotra {

// The proxy that the user's system settings name for `url`, as curl wants it;
// empty for none or when curl finds it itself (proxy environment variables).
std::string system_proxy_for(const std::string& url);

} // namespace lumotra
