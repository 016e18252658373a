#include "http_client.h"

#include "request_address.h"
#include "system_proxy.h"

#include <algorithm>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace lumotra {

namespace {

using Steady = std::chrono::steady_clock;

// One transfer's body and its watch for silence. curl's own low-speed check averages over
// several seconds, so a few early bytes would hide a stall; this measures the real gap, from
// the last bytes that reached the socket (perform_watched).
struct Transfer {
    CURL* handle = nullptr;
    QByteArray data;
    QByteArray content_encoding; // of the answer being received
    std::string location;        // its first Location, as sent
    bool redirect = false;       // its headers are in: an answer to follow, whose body is not read
    bool too_big = false;
    bool stalled = false;
    bool connected = false; // a connection stood (through the proxy, if any)
    Steady::duration stall_limit{};
    Steady::time_point last_activity = Steady::now(); // bytes received, or the connection

    // Before each answer: a redirect's or another proxy's starts afresh.
    void restart() {
        data.clear();
        content_encoding.clear();
        location.clear();
        redirect = too_big = stalled = connected = false;
        last_activity = Steady::now();
    }
};

size_t write_body(char* ptr, size_t size, size_t nmemb, void* userdata) {
    auto* t = static_cast<Transfer*>(userdata);
    const size_t n = size * nmemb;
    t->last_activity = Steady::now(); // bytes that came, even if no wake of the poll was seen
    if (static_cast<qsizetype>(n) > max_body_bytes - t->data.size()) {
        t->too_big = true;
        return 0; // makes curl stop with CURLE_WRITE_ERROR
    }
    t->data.append(ptr, static_cast<qsizetype>(n));
    return n;
}

// True when the header line `field` is named `name` (lower case, with its colon).
bool is_field(const QByteArray& field, const char* name, qsizetype length) {
    return field.size() >= length && field.first(length).toLower() == QByteArray(name, length);
}

size_t on_header(char* line, size_t size, size_t nmemb, void* userdata) {
    auto* t = static_cast<Transfer*>(userdata);
    t->last_activity = Steady::now();
    const size_t n = size * nmemb;
    const QByteArray field(line, static_cast<qsizetype>(n));
    static constexpr char encoding[] = "content-encoding:";
    static constexpr char location[] = "location:";
    if (field.startsWith("HTTP/")) {
        // A new answer (after a 100 Continue, say).
        t->content_encoding.clear();
        t->location.clear();
    } else if (is_field(field, encoding, sizeof encoding - 1)) {
        const QByteArray codings = field.mid(sizeof encoding - 1).trimmed();
        if (!t->content_encoding.isEmpty() && !codings.isEmpty())
            t->content_encoding += ", ";
        t->content_encoding += codings;
    } else if (is_field(field, location, sizeof location - 1) && t->location.empty()) {
        t->location = field.mid(sizeof location - 1).trimmed().toStdString();
    } else if (field.trimmed().isEmpty()) {
        // The end of an answer's headers. A redirect is followed at once: its body, however
        // long, is never read (the connection is not kept anyway), so its announced length
        // counts against no cap. An answer whose body is read fails here when its announced
        // length is over the cap; write_body holds the cap for the bytes themselves.
        long status = 0;
        curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 300 && status < 400 && !t->location.empty()) {
            t->redirect = true;
            return 0; // ends the transfer here
        }
        curl_off_t announced = -1;
        curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (status >= 200 && announced > static_cast<curl_off_t>(max_body_bytes)) {
            t->too_big = true;
            return 0;
        }
    }
    return n;
}

// Called once a connection stands (after TLS), also for each redirect's new connection.
int on_connected(void* userdata, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(userdata);
    t->last_activity = Steady::now();
    t->connected = true;
    return CURL_PREREQFUNC_OK;
}

// Sets the proxy for the next transfer: a name, "" for a direct connection, or none at all
// (curl then reads the proxy environment variables).
void use_proxy(CURL* h, const std::string* proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->c_str() : nullptr);
    const bool named = proxy && !proxy->empty();
    // A company proxy that asks for a login (407) gets the logged-on user's own (Negotiate or
    // NTLM, with no name and password of the program's); the site never sees them.
    curl_easy_setopt(h, CURLOPT_PROXYAUTH,
                     named ? static_cast<long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM)
                           : static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(h, CURLOPT_PROXYUSERPWD, named ? ":" : nullptr);
}

// A proxy of a list that could not be reached: the next one is tried, as Windows does.
bool proxy_unreachable(CURLcode rc, const Transfer& t) {
    return !t.connected && (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_PROXY ||
                            rc == CURLE_OPERATION_TIMEDOUT);
}

struct Multi_deleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// Runs one transfer of `h`, waking at the latest when its silence limit would be reached, so
// that the limit holds to a few milliseconds (curl's own callbacks come about once a second
// while nothing arrives). The connect limit is curl's own timer, kept as exactly.
// Silence is the time since bytes last reached the socket, whatever curl's parser has made of
// them: a header line or a chunk-size line sent a byte at a time gives no callback until it
// is whole, but each of its bytes wakes the poll. Once the connection stands, curl polls its
// socket for reading only (the request is a few hundred bytes), so every wake it reports, on
// POSIX poll and on Winsock's events alike, is bytes received or the connection's end. The
// callbacks count too: what they hand over came in at most a poll ago.
CURLcode perform_watched(CURLM* multi, CURL* h, Transfer& t) {
    if (curl_multi_add_handle(multi, h) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode rc = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == h)
                    rc = msg->data.result;
            }
            break;
        }
        const Steady::duration silent = Steady::now() - t.last_activity;
        if (silent >= t.stall_limit) {
            t.stalled = true;
            rc = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        const auto until_limit =
            std::chrono::ceil<std::chrono::milliseconds>(t.stall_limit - silent);
        const int wait_ms = static_cast<int>(std::min<long long>(until_limit.count(), 1000));
        int woken = 0; // curl's own sockets that had something to tell
        if (curl_multi_poll(multi, nullptr, 0, wait_ms, &woken) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        if (woken > 0 && t.connected)
            t.last_activity = Steady::now();
    }
    curl_multi_remove_handle(multi, h);
    return rc;
}

struct Curl_deleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct Slist_deleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

void http_global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Http_response http_get(const Http_request& request) {
    http_global_init();
    Http_response out;
    // Declared before the handle, which refers to it until the handle is gone.
    Request_address address = Request_address::parse(request.url.toUtf8().toStdString());
    if (!address.valid()) {
        out.error = address.error();
        return out;
    }
    std::unique_ptr<CURL, Curl_deleter> handle(curl_easy_init());
    std::unique_ptr<CURLM, Multi_deleter> multi(curl_multi_init());
    if (!handle || !multi) {
        out.error = QStringLiteral("curl_easy_init failed");
        return out;
    }
    CURL* h = handle.get();
    Transfer transfer;
    transfer.handle = h;
    transfer.stall_limit = request.limits.stall;
    char error_buffer[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, Slist_deleter> headers;
    for (const std::string& field : request.headers) {
        curl_slist* grown = curl_slist_append(headers.get(), field.c_str());
        if (!grown) {
            out.error = QStringLiteral("out of memory");
            return out;
        }
        (void)headers.release();
        headers.reset(grown);
    }

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed below, one transfer each, so that every address goes through
    // the proxy the system names for it.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // Windows' TLS checks revocation strictly unless told: where the revocation servers
    // cannot be reached (a filtered network, a proxy that wants a login) every handshake
    // would fail. Best effort still refuses a certificate that is known to be revoked.
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    curl_easy_setopt(h, CURLOPT_PROXY_SSL_OPTIONS,
                     static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(request.limits.connect).count()));
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    // A proxy's answer to CONNECT is not the site's: its headers never reach on_header.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (headers)
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (request.accept_compressed) {
        // Exactly the codings decode_content undoes, on every build whatever its curl has;
        // curl itself never decodes, so every page is read by the same step.
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
        curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    }
    curl_blob ca_blob{};
    if (!request.extra_ca_pem.isEmpty()) {
        ca_blob.data = const_cast<char*>(request.extra_ca_pem.constData());
        ca_blob.len = static_cast<size_t>(request.extra_ca_pem.size());
        ca_blob.flags = CURL_BLOB_NOCOPY;
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca_blob);
    }
    curl_easy_setopt(h, CURLOPT_CURLU, address.handle());
    for (int redirects = 0;; ++redirects) {
        const std::optional<std::vector<std::string>> proxies =
            request.proxies ? request.proxies : system_proxies_for(address.text());
        const size_t tries = proxies ? proxies->size() : 1;
        CURLcode rc = CURLE_OK;
        for (size_t i = 0; i < tries; ++i) {
            use_proxy(h, proxies ? &(*proxies)[i] : nullptr);
            transfer.restart();
            error_buffer[0] = '\0';
            rc = perform_watched(multi.get(), h, transfer);
            if (rc == CURLE_OK || transfer.redirect || i + 1 == tries ||
                !proxy_unreachable(rc, transfer))
                break;
        }
        if (rc != CURLE_OK && !transfer.redirect) {
            if (transfer.too_big)
                out.error = QStringLiteral("body over %1 bytes").arg(max_body_bytes);
            else if (transfer.stalled)
                out.error = QStringLiteral("no data for %1 s").arg(request.limits.stall.count());
            else if (error_buffer[0])
                out.error = QString::fromUtf8(error_buffer);
            else
                out.error = QString::fromUtf8(curl_easy_strerror(rc));
            return out;
        }
        if (!transfer.redirect)
            break; // the last answer counts
        if (redirects == max_redirects) {
            out.error = QStringLiteral("Maximum (%1) redirects followed").arg(max_redirects);
            return out;
        }
        Request_address next = Request_address::resolve(address, transfer.location);
        if (!next.valid()) {
            out.error = QStringLiteral("redirect not followed: %1").arg(next.error());
            return out;
        }
        curl_easy_setopt(h, CURLOPT_CURLU, next.handle());
        address = std::move(next);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* type = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type);
    out.ok = true;
    out.status = status;
    out.content_type = type ? QString::fromLatin1(type) : QString();
    if (request.accept_compressed)
        out.content_encoding = std::move(transfer.content_encoding);
    out.body = std::move(transfer.data);
    return out;
}

} // namespace lumotra
