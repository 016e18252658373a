#pragma once

#include <QString>

namespace lumotra::test {

// The user's Windows Internet settings (the proxy), set for as long as this lives and put back
// afterwards. Written both as the binary DefaultConnectionSettings value that WinHTTP reads
// and as the plain ProxyEnable / ProxyServer / ProxyOverride / AutoConfigURL values.
// Does nothing, and `active()` is false, on other systems.
class Internet_settings {
public:
    Internet_settings(const QString& proxy, const QString& bypass, const QString& pac_url);
    ~Internet_settings();
    Internet_settings(const Internet_settings&) = delete;
    Internet_settings& operator=(const Internet_settings&) = delete;
    bool active() const { return active_; }

private:
    bool active_ = false;
};

} // namespace lumotra::test
