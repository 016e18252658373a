// A stand-in for the picture worker, as one taken over by a hostile picture would answer: it
// speaks the worker's messages, and then does what LUMOTRA_TEST_STANDIN says.
//   quiet           answers every picture "no code", and nothing else
//   late            answers "no code", then 300 ms later a whole second reply with a group link
//   spin            answers "no code", then spins on the processor for 1.5 s while idle
//   wrap            answers with a first symbol that leaves 3 bytes of the reply's bound, then
//                   a symbol of 0xFFFFFFF0 bytes, and streams bytes for as long as they are read
//   codes:N         answers N group links (LUMOTRA_TEST_STANDIN_LINK)
//   noise           answers "no code", then writes 256 KiB to its standard error while idle:
//                   forged lines of the program's, escapes raw and encoded, bytes not UTF-8
//   refuse          ends as a worker does whose walls the system refused, before it is ready
//   ready-and-more  says it is ready and, at once, sends a whole reply with a group link
//   unconfined      answers as quiet, but draws no walls (Linux)
//   descriptors     tells on standard error, as its main begins, each descriptor above standard
//                   error that it holds, then answers as quiet (Linux)
// On Linux it confines itself as the worker does, but for "unconfined": it waits by watching
// the clock, since its filter lets it sleep in no other way.
#include "check_messages.h"
#include "picture_bounds.h"
#include "sandbox/worker_confinement.h"
#include "sandbox/worker_pipe.h"

#include <QByteArray>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#ifndef _WIN32
#include <dirent.h>
#include <unistd.h>
#endif

using namespace lumotra;

namespace {

std::string setting(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool send(const QByteArray& bytes) {
    return write_to_program(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QByteArray number(std::uint32_t n) {
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return out;
}

QByteArray group_reply(int count) {
    Check_reply reply;
    reply.is_picture = true;
    for (int i = 0; i < count; ++i)
        reply.symbols.emplace_back(setting("LUMOTRA_TEST_STANDIN_LINK"));
    return QByteArray::fromStdString(encode_reply(reply));
}

QByteArray no_code() {
    Check_reply reply;
    reply.is_picture = true;
    return QByteArray::fromStdString(encode_reply(reply));
}

void wait_for(std::chrono::milliseconds how_long) {
    const auto until = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < until) {
    }
}

void spin_for(std::chrono::milliseconds how_long) {
    const auto until = std::chrono::steady_clock::now() + how_long;
    volatile unsigned long long n = 0;
    while (std::chrono::steady_clock::now() < until)
        n = n + 1;
}

void write_noise() {
    QByteArray noise;
    while (noise.size() < 256 * 1024) {
        noise += "lumotra: picture http://tiebapic.example/forum/forged.jpg saved\n";
        noise += "\x1b[2J\x1b]0;title\x07 8-bit \x9b"
                 "31m and encoded \xc2\x9b"
                 "31m and \xff\xfe not UTF-8 \xed\xa0\x80 \x7f\r\n";
    }
#ifdef _WIN32
    std::fwrite(noise.constData(), 1, static_cast<std::size_t>(noise.size()), stderr);
#else
    // The pipe does not wait for its reader: what does not fit now is tried again shortly, so
    // that all of it passes, for two seconds at most.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (qsizetype at = 0; at < noise.size() && std::chrono::steady_clock::now() < until;) {
        const ssize_t put =
            write(STDERR_FILENO, noise.constData() + at,
                  static_cast<std::size_t>(std::min<qsizetype>(4096, noise.size() - at)));
        if (put > 0)
            at += put;
        else
            wait_for(std::chrono::milliseconds(1));
    }
#endif
}

// Answers one request as the mode says; false to end.
bool answer(const std::string& mode) {
    if (mode == "late") {
        if (!send(no_code()))
            return false;
        wait_for(std::chrono::milliseconds(300));
        return send(group_reply(1));
    }
    if (mode == "spin") {
        if (!send(no_code()))
            return false;
        spin_for(std::chrono::milliseconds(1500));
        return true;
    }
    if (mode == "noise") {
        if (!send(no_code()))
            return false;
        write_noise();
        return true;
    }
    if (mode == "wrap") {
        const std::uint32_t first = check_messages::max_reply_bytes - 9 - 3;
        QByteArray start = QByteArray("\x01", 1) + number(2) + number(first);
        start += QByteArray(static_cast<qsizetype>(first), 'x');
        start += number(0xFFFFFFF0u);
        if (!send(start))
            return false;
        const QByteArray more(1 << 20, 'y');
        for (int i = 0; i < 4096; ++i)
            if (!send(more))
                return false;
        return true;
    }
    if (mode.rfind("codes:", 0) == 0)
        return send(group_reply(std::atoi(mode.c_str() + 6)));
    return send(no_code());
}

#ifndef _WIN32
// Each descriptor above standard error, as the process holds them before anything closes them.
void tell_descriptors() {
    std::string line = "descriptors held:";
    if (DIR* listing = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(listing)) {
            const int fd = std::atoi(entry->d_name);
            if (fd > STDERR_FILENO && fd != dirfd(listing))
                line += ' ' + std::to_string(fd);
        }
        closedir(listing);
    }
    line += '\n';
    (void)!write(STDERR_FILENO, line.data(), line.size());
}
#endif

} // namespace

int main(int argc, char** argv) {
    const std::string mode = setting("LUMOTRA_TEST_STANDIN");
#ifndef _WIN32
    if (mode == "descriptors")
        tell_descriptors();
#endif
    if (mode == "refuse")
        return check_messages::exit_walls_refused;
#ifndef _WIN32
    if (mode != "unconfined" && (!tie_worker_to_program(argc > 1 ? argv[1] : nullptr) ||
                                 !confine_worker(picture_bounds::max_memory)))
        return check_messages::exit_walls_refused;
#else
    (void)argc;
    (void)argv;
#endif
    QByteArray ready(1, check_messages::ready);
    if (mode == "ready-and-more")
        ready += group_reply(1);
    if (!send(ready))
        return 0;
    static char buffer[1 << 16];
    Request_reader requests;
    for (;;) {
        const std::size_t got = read_from_program(buffer, sizeof buffer);
        if (got == 0)
            return 0;
        for (std::size_t offset = 0; offset < got;) {
            std::size_t used = 0;
            const Reading reading = requests.feed(buffer + offset, got - offset, used);
            offset += used;
            if (reading == Reading::malformed)
                return 2;
            if (reading == Reading::more)
                break;
            requests.reset();
            if (!answer(mode))
                return 0;
        }
    }
}
