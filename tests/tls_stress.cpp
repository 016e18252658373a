// Fresh HTTPS connections through the program's own request code, from many threads at once, to
// a loopback server: every one must come back whole, as in a long run with every worker busy.
// Bounded in count and in time. Prints one line of figures; fails on any failed request, or
// when none was made.
//   tls_stress THREADS CONNECTIONS [SECONDS]
#include "http_client.h"
#include "test_pki.h"
#include "test_server.h"

#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace lumotra;
using namespace lumotra::test;

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const int threads = std::atoi(argv[1]);
    const int connections = std::atoi(argv[2]);
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 60;
    if (threads < 1 || threads > 256 || connections < 1 || seconds < 1)
        return 2;

    http_global_init();
    QTemporaryDir dir;
    const Test_pki pki = make_test_pki(dir.path(), QStringLiteral("stress"));
    // A server thread for every client thread: the client's handshakes never wait for one.
    Test_server server(&pki, threads + 8);
    const QByteArray body(1024, 'x');
    server.route("/s", [&](const Served_request&) {
        Reply r;
        r.content_type = "text/plain";
        r.body = body;
        return r;
    });
    server.start();

    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(seconds);
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::mutex errors_mutex;
    std::map<QString, int> errors; // why a request failed, and how often
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            while (next.fetch_add(1) < connections && std::chrono::steady_clock::now() < deadline) {
                Http_request request;
                request.url = server.base() + QStringLiteral("/s");
                request.extra_ca_pem = pki.ca_pem;
                request.limits = picture_limits;
                const Http_response r = http_get(request);
                ++done;
                if (r.ok && r.status == 200 && r.body == body)
                    continue;
                const std::lock_guard lock(errors_mutex);
                ++errors
                    [r.ok ? QStringLiteral("status %1, %2 bytes").arg(r.status).arg(r.body.size())
                          : r.error];
            }
        });
    }
    for (std::thread& w : workers)
        w.join();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    int failed = 0;
    for (const auto& [why, count] : errors)
        failed += count;
    std::printf("%d threads, %d of %d connections in %.1f s: %d failed\n", threads, done.load(),
                connections, elapsed, failed);
    for (const auto& [why, count] : errors)
        std::printf("  %d x %s\n", count, qPrintable(why));
    std::fflush(stdout);
    // The time bound keeps the test short on a loaded machine (under Wine, one thread's
    // Schannel handshakes may take it all): what fails it is a request that came back wrong.
    return failed == 0 && done.load() > 0 ? 0 : 1;
}
