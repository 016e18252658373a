/*
 * Plays a fixed script of bytes and pauses to whoever connects on loopback. An acceptor thread
 * hands each client a thread of its own, which reads the request head, writes the steps and closes
 * the connection. The script is set before the acceptor starts and is then just read, so it needs
 * no lock; the mutex guards the thread list and the time of the last write. Stopping sets a flag,
 * wakes the acceptor and joins it before the connection threads.
 */
#include "scripted_server.h"

#include "stoppable_sleep.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket no_socket = INVALID_SOCKET;
constexpr int send_flags = 0;
void close_socket(Socket s) {
    closesocket(s);
}
#else
using Socket = int;
constexpr Socket no_socket = -1;
constexpr int send_flags = MSG_NOSIGNAL; // a client that has gone is no reason to die
void close_socket(Socket s) {
    ::close(s);
}
#endif

} // namespace

namespace lumotra::test {

// "ab" with a gap of 5 ms gives two steps, 5 ms then "a", 5 ms then "b", so the whole takes the
// byte count times the gap.
std::vector<Script_step> dribbled(const QByteArray& bytes, std::chrono::milliseconds gap) {
    std::vector<Script_step> steps;
    for (char c : bytes)
        steps.push_back({gap, QByteArray(1, c)});
    return steps;
}

struct Scripted_server::Impl {
    std::vector<Script_step> answer;
    Socket listener = no_socket;
    int port = 0;
    // Atomic because the destructor sets it while the other threads read it.
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    std::mutex mutex;
    std::vector<std::thread> connections;
    std::chrono::steady_clock::time_point last_write{};

    // Sleeps, ending early (false) when the server stops.
    bool pause(std::chrono::milliseconds total) {
        return stoppable_sleep(stopping, total, std::chrono::milliseconds(2));
    }

    void serve(Socket client) {
        // The request's head, up to its empty line; its body (there is none) is not awaited.
        std::string head;
        char buffer[4096];
        // The whole head is searched each time, since the empty line may be split between two
        // reads. A client that closes early ends the loop, and the script is still played.
        while (head.find("\r\n\r\n") == std::string::npos) {
            const int n =
                static_cast<int>(::recv(client, buffer, static_cast<int>(sizeof buffer), 0));
            if (n <= 0)
                break;
            head.append(buffer, static_cast<size_t>(n));
        }
        for (const Script_step& step : answer) {
            if (!pause(step.pause))
                break;
            if (step.bytes.isEmpty())
                continue; // a silence only: no write to count
            // A short or failed write ends the script and leaves the last write time as it was.
            if (::send(client, step.bytes.constData(), static_cast<int>(step.bytes.size()),
                       send_flags) != static_cast<int>(step.bytes.size()))
                break;
            // Shared by the connections: the latest write of whichever client wins.
            std::lock_guard lock(mutex);
            last_write = std::chrono::steady_clock::now();
        }
        close_socket(client);
    }
};

Scripted_server::Scripted_server(std::vector<Script_step> answer)
    : impl_(std::make_unique<Impl>()) {
#ifdef _WIN32
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
    impl_->answer = std::move(answer);
    impl_->listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one and getsockname() reads it back for base().
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (impl_->listener == no_socket ||
        ::bind(impl_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl_->listener, 64) != 0 ||
        ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        throw std::runtime_error("scripted server could not listen");
    impl_->port = ntohs(addr.sin_port);
    impl_->acceptor = std::thread([impl = impl_.get()] {
        for (;;) {
            const Socket client = ::accept(impl->listener, nullptr, nullptr);
            // The flag is set before the waking connection is made, so the accept that it ends
            // sees the flag here.
            if (impl->stopping) {
                if (client != no_socket)
                    close_socket(client);
                return;
            }
            if (client == no_socket)
                continue;
            std::lock_guard lock(impl->mutex);
            impl->connections.emplace_back([impl, client] { impl->serve(client); });
        }
    });
}

Scripted_server::~Scripted_server() {
    impl_->stopping = true;
    // Wakes the acceptor with a connection of its own, then closes the listener.
    const Socket wake = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<unsigned short>(impl_->port));
    ::connect(wake, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Once the acceptor has ended, no thread can be added, and the list can be walked without the
    // lock.
    impl_->acceptor.join();
    close_socket(wake);
    close_socket(impl_->listener);
    for (std::thread& t : impl_->connections)
        t.join();
}

QString Scripted_server::base() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(impl_->port);
}

std::chrono::steady_clock::time_point Scripted_server::last_write() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->last_write;
}

} // namespace lumotra::test
