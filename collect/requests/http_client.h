#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lumotra {

// Every body is read into memory; past this size the request fails.
inline constexpr qsizetype max_body_bytes = 32 * 1024 * 1024;
inline constexpr long max_redirects = 30;

struct Http_limits {
    std::chrono::seconds connect;
    // Fails the request when this long passes without a single byte arriving.
    std::chrono::seconds stall;
};

// Picture downloads: 2 s to connect and for each wait for data; the whole download is unbounded.
inline constexpr Http_limits picture_limits{std::chrono::seconds(2), std::chrono::seconds(2)};
// Page requests and the manifest.
inline constexpr Http_limits page_limits{std::chrono::seconds(15), std::chrono::seconds(30)};

struct Http_request {
    QString url;
    std::vector<std::string> headers; // "Name: value"
    Http_limits limits = page_limits;
    // Ask for gzip or deflate. The body comes back as sent, with its coding, and is undone by
    // decode_content when it is read: many pages waiting their turn take far less memory so.
    bool accept_compressed = false;
    QByteArray extra_ca_pem; // trusted besides the system's store, when non-empty
    // The proxies to try in turn for every address of the request, in system_proxies_for's
    // form; unset (as the program leaves it): what the system names for each address.
    std::optional<std::vector<std::string>> proxies;
};

struct Http_response {
    bool ok = false;      // an answer arrived whole; the status may still be anything
    QString error;        // why not, when !ok
    long status = 0;      // of the last answer in a redirect chain
    QString content_type; // empty when the answer carried none
    // The last answer's codings, every Content-Encoding line of it joined by ", " (HTTP
    // reads several lines as one list); with accept_compressed only, else the body is plain.
    QByteArray content_encoding;
    QByteArray body;
};

// Call once, before any thread that makes requests starts.
void http_global_init();

// One GET on a handle of its own: no cookies, no connection reuse, only http and https.
Http_response http_get(const Http_request& request);

} // namespace lumotra
