// How long a picture download really waits before it gives up, against its 2-second limits:
// the connect (Linux only: a listening socket whose queue is full drops new connections),
// the wait for the answer, a silence in the middle of the body, and a silence after bytes
// that came one at a time, 0.5 s apart, inside a header line or a chunk-size line (measured
// from the last byte written). 20 tries each.
//   bench_silence [TRIES]
#include "http_client.h"
#include "scripted_server.h"
#include "test_server.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace lumotra;
using namespace lumotra::test;
using Steady = std::chrono::steady_clock;

namespace {

std::atomic<long long> last_piece_ns{0};

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch())
        .count();
}

void print_row(const char* wait, std::vector<double> seconds) {
    if (seconds.empty()) {
        std::printf("| %s | 2 s | 0 | n/a | n/a | n/a | n/a |\n", wait);
        return;
    }
    std::sort(seconds.begin(), seconds.end());
    const long over =
        std::count_if(seconds.begin(), seconds.end(), [](double s) { return s > 2.1; });
    std::printf("| %s | 2 s | %zu | %.2f s | %.2f s | %.2f s | %ld |\n", wait, seconds.size(),
                seconds.front(), seconds[seconds.size() / 2], seconds.back(), over);
}

// Seconds until a picture request for `url` failed; negative if it did not.
double failed_after(const QString& url) {
    Http_request request;
    request.url = url;
    request.limits = picture_limits;
    const long long asked = now_ns();
    const Http_response r = http_get(request);
    return r.ok ? -1 : (now_ns() - asked) / 1e9;
}

// Seconds from the scripted answer's last byte until the request failed; negative if it did not.
double silence_after_dribble(const QByteArray& head, const QByteArray& dribble) {
    using namespace std::chrono_literals;
    std::vector<Script_step> answer{{0ms, head}};
    for (const Script_step& step : dribbled(dribble, 500ms))
        answer.push_back(step);
    answer.push_back({4000ms, QByteArray()});
    const Scripted_server server(answer);
    Http_request request;
    request.url = server.base() + QStringLiteral("/picture.jpg");
    request.limits = picture_limits;
    const Http_response r = http_get(request);
    return r.ok ? -1 : std::chrono::duration<double>(Steady::now() - server.last_write()).count();
}

#ifndef _WIN32
// A port on 127.0.0.1 whose listening queue is full: connecting there never completes.
struct Full_queue {
    int listener = -1;
    std::vector<int> clients;
    int port = 0;
    Full_queue() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener, 0) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port = ntohs(addr.sin_port);
        for (int i = 0; i < 2; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            clients.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~Full_queue() {
        for (int fd : clients)
            ::close(fd);
        if (listener >= 0)
            ::close(listener);
    }
};
#endif

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int tries = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    http_global_init();
    Test_server server;
    server.route("/late", [](const Served_request&) {
        std::this_thread::sleep_for(std::chrono::seconds(4));
        Reply r;
        r.body = "late";
        return r;
    });
    server.route("/silent", [](const Served_request&) {
        Reply r;
        r.content_type = "image/jpeg";
        r.stream = [](Body_stream& s) {
            s.write(QByteArray(1000, 'p'));
            last_piece_ns = now_ns();
            s.wait(std::chrono::seconds(4));
        };
        return r;
    });
    server.start();

    std::vector<double> connect, answer, silence;
#ifndef _WIN32
    {
        const Full_queue full;
        for (int i = 0; full.port && i < tries; ++i) {
            const double s = failed_after(QStringLiteral("http://127.0.0.1:%1/").arg(full.port));
            if (s >= 0)
                connect.push_back(s);
        }
    }
#endif
    for (int i = 0; i < tries; ++i) {
        const double s = failed_after(server.base() + QStringLiteral("/late"));
        if (s >= 0)
            answer.push_back(s);
    }
    for (int i = 0; i < tries; ++i) {
        last_piece_ns = 0;
        Http_request request;
        request.url = server.base() + QStringLiteral("/silent");
        request.limits = picture_limits;
        const Http_response r = http_get(request);
        const long long done = now_ns();
        if (!r.ok && last_piece_ns)
            silence.push_back((done - last_piece_ns) / 1e9);
    }
    std::vector<double> header_line, chunk_line;
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n";
    for (int i = 0; i < tries; ++i) {
        const double s = silence_after_dribble(head + "X-Slow: ", "abc");
        if (s >= 0)
            header_line.push_back(s);
    }
    for (int i = 0; i < tries; ++i) {
        const double s =
            silence_after_dribble(head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", "000");
        if (s >= 0)
            chunk_line.push_back(s);
    }
    std::printf("| wait | limit | tries | shortest | median | longest | over 2.1 s |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    print_row("connect", connect);
    print_row("for the answer", answer);
    print_row("silence mid-body", silence);
    print_row("silence after a header line's bytes", header_line);
    print_row("silence after a chunk-size line's bytes", chunk_line);
    return 0;
}
