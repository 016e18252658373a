#pragma once

#include <QString>
#include <memory>
#include <string>

typedef struct Curl_URL CURLU;

namespace lumotra {

// An http or https address as curl's URL parser reads it, handed to curl parsed so that it
// never guesses a scheme. Credentials are never taken from an address: its user and password
// parts are dropped.
class Request_address {
public:
    // The request's own address, sent as it is written (its percent escapes stay as they are).
    static Request_address parse(const std::string& text);
    // Where a redirect's Location leads from `from`, resolved as curl's own following
    // resolves it (RFC 3986 for a relative one; spaces and other bytes that cannot stand in a
    // request line are percent-encoded).
    static Request_address resolve(const Request_address& from, const std::string& location);

    bool valid() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    std::string text() const; // the whole address as curl will send it
    CURLU* handle() const { return url_.get(); }

private:
    struct Deleter {
        void operator()(CURLU* u) const;
    };
    static Request_address checked(std::unique_ptr<CURLU, Deleter> url, int code);
    std::unique_ptr<CURLU, Deleter> url_;
    QString error_;
};

} // namespace lumotra
