#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumotra {

// What the program and a picture worker say to each other over the worker's standard input
// and output. A request is one picture's bytes; the reply is what its codes hold. Every
// number is 4 bytes, least significant first.
//   request: length, bytes
//   reply:   kind (1 byte: 0 no picture, 1 read), symbol count, then per symbol length, bytes
// Before its first reply a worker sends one byte, `ready`.
// Each side reads what the other sends as outside input: a worker may be under a stranger's
// control, and the program's end of the pipe may be anything that started the worker.
namespace check_messages {

// A request is at most one picture body as downloaded.
inline constexpr std::uint32_t max_picture_bytes = 32u << 20;
// More than any picture's codes can hold: a 4096 x 4096 picture tiled with the densest
// readable QR codes holds about 1.6 MB.
inline constexpr std::size_t max_reply_bytes = std::size_t{8} << 20;
// More symbols than a picture within the bounds can show. The densest that zbar reads here:
// EAN-13 codes at a pixel a module, 6 rows tall, 1 row and 7 modules apart, 14,500 of them in
// 4096 x 4096 (109 x 7 pixels each when all are read); QR codes of version 1 at 2 pixels a
// module with a module of margin, 7,900 (46 x 46). 512 pixels a symbol leaves twice the room.
inline constexpr std::uint32_t max_symbols = 4096 * 4096 / 512;
// What a worker sends once, before any reply: it is confined and its decoders are loaded.
inline constexpr char ready = 'R';
// How a worker ends, before it is ready, when the system refused it a wall: the worker cannot
// run confined here, and starting it again changes nothing.
inline constexpr int exit_walls_refused = 4;

} // namespace check_messages

// Bytes as they travel, in the standard library's types alone: the worker links nothing else.
struct Check_reply {
    bool is_picture = false;
    std::vector<std::string> symbols; // in zbar's order
};

std::string encode_request(std::string_view picture);
// Empty when the reply would be larger, or hold more symbols, than a reply may.
std::string encode_reply(const Check_reply& reply);

enum class Reading { more, done, malformed };

// Reads one request from bytes that arrive in pieces of any size.
class Request_reader {
public:
    // `max_picture_bytes`: the largest picture it takes (tests and the fuzz target give small
    // bounds, so that their inputs reach the edges).
    explicit Request_reader(std::uint32_t max_picture_bytes = check_messages::max_picture_bytes)
        : max_picture_bytes_(max_picture_bytes) {}
    // Takes what it needs of `data` and says how many bytes it took in `used`. Once done or
    // malformed it takes nothing more; reset() starts the next request.
    Reading feed(const char* data, std::size_t size, std::size_t& used);
    // The picture of a request read whole; taken away by the call.
    std::string take_picture();
    // The same, left in place until reset() or the next request: a worker that reads its
    // pictures so keeps the room of the largest, up to kept_picture_room, and the next
    // picture lands in memory that is already the process's, not in pages newly handed over
    // (under Wine, a few microseconds each).
    const std::string& picture() const { return picture_; }
    void reset();
    static constexpr std::size_t kept_picture_room = 1 << 20;

private:
    std::uint32_t max_picture_bytes_;
    Reading state_ = Reading::more;
    unsigned char header_[4] = {};
    std::size_t header_have_ = 0;
    std::uint32_t length_ = 0;
    std::string picture_;
};

// Reads one reply from bytes that arrive in pieces of any size.
class Reply_reader {
public:
    // The reply's bounds: its bytes in all, its header included, and its symbols.
    explicit Reply_reader(std::size_t max_reply_bytes = check_messages::max_reply_bytes,
                          std::uint32_t max_symbols = check_messages::max_symbols)
        : max_bytes_(max_reply_bytes), max_symbols_(max_symbols) {}
    // As Request_reader::feed. Bytes after a whole reply are left unused.
    Reading feed(const char* data, std::size_t size, std::size_t& used);
    const Check_reply& reply() const { return reply_; }

private:
    enum class Step { kind, count, length, data };
    Reading fail();
    // Counts `bytes` more of the reply; false, counting nothing, when they do not fit in what
    // is left of its bound.
    bool count_in(std::size_t bytes);

    const std::size_t max_bytes_;
    const std::uint32_t max_symbols_;

    Reading state_ = Reading::more;
    Step step_ = Step::kind;
    unsigned char number_[4] = {};
    std::size_t number_have_ = 0;
    std::uint32_t symbols_left_ = 0;
    std::uint32_t length_ = 0;
    std::size_t total_ = 0; // bytes of the reply so far, never past max_bytes_
    std::string symbol_;
    Check_reply reply_;
};

} // namespace lumotra
