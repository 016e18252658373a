#pragma once

#include "test_pki.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumotra::test {

struct Served_request {
    std::string path;   // decoded path
    std::string target; // path and query exactly as the client sent them
    std::multimap<std::string, std::string> headers;
    std::multimap<std::string, std::string> params;
    std::string header(const std::string& name) const;
    std::string param(const std::string& name) const;
};

// Streams a body piece by piece; `write` returns false once the client is gone.
// `wait` sleeps, ending early (false) when the server stops.
struct Body_stream {
    std::function<bool(const QByteArray&)> write;
    std::function<bool(std::chrono::milliseconds)> wait;
    bool abort = false; // set to drop the connection without ending the body
};

struct Reply {
    int status = 200;
    std::string content_type = "text/html; charset=UTF-8";
    QByteArray body;
    std::vector<std::pair<std::string, std::string>> headers;
    // When set, the body is streamed (chunked) by this function instead.
    std::function<void(Body_stream&)> stream;
    // With a stream: no length and no chunks, the end of the body is the connection's end.
    bool unsized = false;
};

using Handler = std::function<Reply(const Served_request&)>;

// A real HTTP or HTTPS server on 127.0.0.1 and an ephemeral port, run on threads of its own.
class Test_server {
public:
    explicit Test_server(const Test_pki* tls = nullptr, int threads = 96);
    ~Test_server();
    Test_server(const Test_server&) = delete;
    Test_server& operator=(const Test_server&) = delete;

    void route(const std::string& path, Handler handler);
    void route_prefix(const std::string& prefix, Handler handler);
    void start();
    QString base() const; // "http://127.0.0.1:port" or "https://localhost:port"
    int port() const { return port_; }
    std::vector<Served_request> requests() const;
    int count_requests(const std::string& path_prefix) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
    bool tls_ = false;
    const Test_pki* pki_ = nullptr;
};

} // namespace lumotra::test
