// The messages between the program and a picture worker: any bytes, fed in pieces of any size
// to the worker's request reader and the program's reply reader. Neither may take more than it
// is given or anything after it has finished, both must read the same in pieces as whole, and
// whatever they read whole must be what was sent, byte for byte. Neither takes more than its
// bound without refusing: the input's second byte may give both small bounds, so that inputs
// of a few bytes reach every edge of them.
#include "check_messages.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace lumotra;

void require(bool holds) {
    if (!holds)
        std::abort();
}

struct Read {
    Reading state = Reading::more;
    std::size_t used = 0;
};

template <typename Reader>
Read feed_in_pieces(Reader& reader, const char* data, std::size_t size, std::size_t piece) {
    Read read;
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t length = std::min(piece, size - at);
        std::size_t used = 0;
        const Reading before = read.state;
        read.state = reader.feed(data + at, length, used);
        require(used <= length);
        if (before != Reading::more)
            require(used == 0 && read.state == before);
        read.used += used;
        if (read.state == Reading::more)
            require(used == length);
    }
    return read;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const std::size_t piece = std::size_t{data[0]} % 32 + 1;
    const bool request = data[1] & 1;
    // Bit 1: small bounds, from the bits above it; else the shipped ones.
    const bool small = data[1] & 2;
    const unsigned scale = data[1] >> 2;
    const std::uint32_t max_picture = small ? scale : check_messages::max_picture_bytes;
    const std::size_t max_reply = small ? 5 + scale * 3 : check_messages::max_reply_bytes;
    const std::uint32_t max_symbols = small ? scale % 8 + 1 : check_messages::max_symbols;
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    const std::size_t length = size - 2;
    const std::string_view sent(bytes, length);

    if (request) {
        Request_reader whole(max_picture), pieces(max_picture);
        std::size_t used = 0;
        const Reading state = whole.feed(bytes, length, used);
        const Read read = feed_in_pieces(pieces, bytes, length, piece);
        require(state == read.state && used == read.used);
        require(state == Reading::malformed || used <= std::size_t{max_picture} + 4);
        if (state == Reading::done) {
            const std::string picture = whole.take_picture();
            require(pieces.take_picture() == picture);
            require(encode_request(picture) == sent.substr(0, used));
        }
    } else {
        Reply_reader whole(max_reply, max_symbols), pieces(max_reply, max_symbols);
        std::size_t used = 0;
        const Reading state = whole.feed(bytes, length, used);
        const Read read = feed_in_pieces(pieces, bytes, length, piece);
        require(state == read.state && used == read.used);
        require(state == Reading::malformed || used <= max_reply);
        require(static_cast<std::size_t>(whole.reply().symbols.size()) <= max_symbols);
        require(whole.reply().symbols == pieces.reply().symbols);
        if (state == Reading::done)
            require(encode_reply(whole.reply()) == sent.substr(0, used));
        else if (state == Reading::malformed)
            require(whole.reply().symbols.empty());
    }
    return 0;
}
