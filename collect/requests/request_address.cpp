/*
 * Turns an address text or a redirect's Location into a parsed curl URL handle, or into an error
 * message. Parsing and resolving each prepare a handle of their own and pass it, with curl's
 * result code, through one shared check that takes http and https only and strips credentials. The
 * handle is kept only when that check passes, so a refused address holds an error and no handle.
 */
#include "request_address.h"

#include <curl/curl.h>

namespace lumotra {

void Request_address::Deleter::operator()(CURLU* u) const {
    curl_url_cleanup(u);
}

Request_address Request_address::checked(std::unique_ptr<CURLU, Deleter> url, int code) {
    Request_address out;
    if (code != CURLUE_OK) {
        out.error_ = QString::fromUtf8(curl_url_strerror(static_cast<CURLUcode>(code)));
        return out;
    }
    char* scheme = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
        out.error_ = QStringLiteral("address without a scheme");
        return out;
    }
    // curl allocated this string, so it is copied and then released with curl_free before the
    // returns below.
    const std::string name = scheme;
    curl_free(scheme);
    if (name != "http" && name != "https") {
        out.error_ = QStringLiteral("scheme %1: only http and https are asked for")
                         .arg(QString::fromStdString(name));
        return out;
    }
    // A null value clears a part. Redirect targets come through here too, so credentials in a
    // Location are dropped as well.
    curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_OPTIONS, nullptr, 0);
    out.url_ = std::move(url);
    return out;
}

Request_address Request_address::parse(const std::string& text) {
    std::unique_ptr<CURLU, Deleter> url(curl_url());
    if (!url)
        return checked(nullptr, CURLUE_OUT_OF_MEMORY);
    // No scheme is guessed, and none but curl's own is taken; the check above narrows that.
    const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0);
    return checked(std::move(url), code);
}

Request_address Request_address::resolve(const Request_address& from, const std::string& location) {
    std::unique_ptr<CURLU, Deleter> url(from.url_ ? curl_url_dup(from.url_.get()) : nullptr);
    if (!url)
        return checked(nullptr, CURLUE_OUT_OF_MEMORY);
    // The flags curl's own following uses: a Location may hold spaces and raw UTF-8.
    const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, location.c_str(),
                                        CURLU_URLENCODE | CURLU_ALLOW_SPACE);
    return checked(std::move(url), code);
}

std::string Request_address::text() const {
    char* text = nullptr;
    if (!url_ || curl_url_get(url_.get(), CURLUPART_URL, &text, 0) != CURLUE_OK)
        return {};
    std::string out = text;
    curl_free(text);
    return out;
}

} // namespace lumotra
