#include "test_server.h"

#include "http_client.h"
#include "stoppable_sleep.h"

// cpp-httplib's own backlog (5) overflows when a test opens many connections at once on a slow
// machine (a sanitizer build); the dropped ones come back only after TCP's retransmit delay.
// Header-only builds (Windows) take it from here; Debian's shared build has it compiled in,
// so there the listening socket is given the larger backlog after it is bound.
constexpr int listen_backlog = 512;
#define CPPHTTPLIB_LISTEN_BACKLOG listen_backlog
#include <httplib.h>
#include <stdexcept>
#include <thread>
#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace lumotra::test {

namespace {

// Linux lets listen() on a listening socket change its backlog: find ours by its port.
void raise_listen_backlog([[maybe_unused]] int port) {
#ifndef _WIN32
    for (int fd = 3; fd < 65536; ++fd) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        int listening = 0;
        socklen_t flag_len = sizeof listening;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
            addr.sin_family == AF_INET && ntohs(addr.sin_port) == port &&
            getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_len) == 0 && listening) {
            ::listen(fd, listen_backlog);
            return;
        }
    }
#endif
}

} // namespace

std::string Served_request::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    }
    return {};
}

std::string Served_request::param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

struct Test_server::Impl {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::map<std::string, Handler> exact;
    std::vector<std::pair<std::string, Handler>> prefixes;
    std::vector<Served_request> seen;

    Handler find(const std::string& path) {
        std::lock_guard lock(mutex);
        if (auto it = exact.find(path); it != exact.end())
            return it->second;
        for (const auto& [prefix, handler] : prefixes) {
            if (path.rfind(prefix, 0) == 0)
                return handler;
        }
        return {};
    }

    void serve(const httplib::Request& req, httplib::Response& res) {
        Served_request request;
        request.path = req.path;
        request.target = req.target;
        request.headers.insert(req.headers.begin(), req.headers.end());
        request.params.insert(req.params.begin(), req.params.end());
        {
            std::lock_guard lock(mutex);
            seen.push_back(request);
        }
        const Handler handler = find(req.path);
        if (!handler) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        Reply reply = handler(request);
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers)
            res.set_header(name.c_str(), value);
        if (reply.stream) {
            auto stream = std::move(reply.stream);
            auto provide = [this, stream](size_t, httplib::DataSink& sink) {
                Body_stream body;
                body.write = [&sink](const QByteArray& bytes) {
                    return sink.is_writable() &&
                           sink.write(bytes.constData(), static_cast<size_t>(bytes.size()));
                };
                body.wait = [this](std::chrono::milliseconds total) {
                    return stoppable_sleep(stopping, total, std::chrono::milliseconds(5));
                };
                stream(body);
                if (body.abort)
                    return false; // the connection is cut mid-body
                sink.done();
                return true;
            };
            if (reply.unsized)
                res.set_content_provider(reply.content_type, provide);
            else
                res.set_chunked_content_provider(reply.content_type, provide);
        } else if (!reply.content_type.empty()) {
            res.set_content(reply.body.toStdString(), reply.content_type.c_str());
        } else {
            res.body = reply.body.toStdString();
        }
    }
};

Test_server::Test_server(const Test_pki* tls, int threads)
    : impl_(std::make_unique<Impl>()), tls_(tls), pki_(tls) {
    if (tls) {
        impl_->server = std::make_unique<httplib::SSLServer>(tls->cert_file.toStdString().c_str(),
                                                             tls->key_file.toStdString().c_str());
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }
    if (!impl_->server->is_valid())
        throw std::runtime_error("test server could not be set up");
    // Many workers fetch at once, and some handlers stall on purpose.
    impl_->server->new_task_queue = [threads] {
        return new httplib::ThreadPool(static_cast<size_t>(threads));
    };
    impl_->server->set_keep_alive_max_count(1);
    impl_->server->set_read_timeout(5, 0);
    // A client on a loaded machine (under Wine above all) may leave a big body unread for
    // seconds; the server waits as long as a page request would (30 s of silence).
    impl_->server->set_write_timeout(30, 0);
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
        impl_->serve(req, res);
    };
    impl_->server->Get(".*", serve);
}

Test_server::~Test_server() {
    impl_->stopping = true;
    impl_->server->stop();
    if (impl_->thread.joinable())
        impl_->thread.join();
}

void Test_server::route(const std::string& path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->exact[path] = std::move(handler);
}

void Test_server::route_prefix(const std::string& prefix, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->prefixes.emplace_back(prefix, std::move(handler));
}

void Test_server::start() {
    port_ = impl_->server->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("test server could not bind");
    raise_listen_backlog(port_);
    impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so wait for it.
    while (!impl_->server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // Under a sanitizer, one answered request before a test's own: making the server's
    // threads, and the client's first TLS set-up, can take seconds there, which a test's
    // 2-second limit would count.
    Http_request warm_up;
    warm_up.url = base() + QStringLiteral("/");
    warm_up.limits = page_limits;
    if (pki_)
        warm_up.extra_ca_pem = pki_->ca_pem;
    (void)http_get(warm_up);
    std::lock_guard lock(impl_->mutex);
    impl_->seen.clear(); // tests count only their own requests
#endif
}

QString Test_server::base() const {
    // HTTPS by name: Windows' TLS (Schannel) matches a certificate only against DNS names when
    // it is handed a CA of its own. curl resolves localhost to loopback without asking DNS.
    return QString::fromLatin1(tls_ ? "https://localhost:" : "http://127.0.0.1:") +
           QString::number(port_);
}

std::vector<Served_request> Test_server::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->seen;
}

int Test_server::count_requests(const std::string& path_prefix) const {
    std::lock_guard lock(impl_->mutex);
    int n = 0;
    for (const Served_request& r : impl_->seen) {
        if (r.path.rfind(path_prefix, 0) == 0)
            ++n;
    }
    return n;
}

} // namespace lumotra::test
