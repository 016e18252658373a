#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>
#include <vector>

namespace lumotra::test {

// One piece of an answer: written after `pause`, as it is.
struct Script_step {
    std::chrono::milliseconds pause;
    QByteArray bytes;
};

// Bytes dribbled one by one, `gap` apart, the first of them after `gap` too.
std::vector<Script_step> dribbled(const QByteArray& bytes, std::chrono::milliseconds gap);

// A plain TCP server on 127.0.0.1 that answers every request with the same bytes, written
// piece by piece as the script says, and then closes the connection: for answers that no
// HTTP server library would write (a header line sent a byte at a time, a length it never
// keeps).
class Scripted_server {
public:
    explicit Scripted_server(std::vector<Script_step> answer);
    ~Scripted_server();
    Scripted_server(const Scripted_server&) = delete;
    Scripted_server& operator=(const Scripted_server&) = delete;

    QString base() const; // "http://127.0.0.1:port"
    // When its last piece was written, or the epoch when none was.
    std::chrono::steady_clock::time_point last_write() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace lumotra::test
