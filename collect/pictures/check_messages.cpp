#include "check_messages.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace lumotra {

namespace {

void append_number(std::string& out, std::uint32_t n) {
    const char bytes[4] = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                           static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)};
    out.append(bytes, 4);
}

// The bytes are unsigned and widened before the shift, so a top byte of 0xFF neither sign-extends
// nor overflows an int.
std::uint32_t number_of(const unsigned char (&bytes)[4]) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

// Gathers a 4-byte number; true once all four are there.
bool gather(unsigned char (&number)[4], std::size_t& have, const char*& data, std::size_t& left) {
    // `have` outlives the call: with 1 byte held and a 2-byte piece, both are taken, `have`
    // becomes 3 and the result is false. It must be zeroed before another number is gathered.
    const std::size_t take = std::min(left, 4 - have);
    std::memcpy(number + have, data, take);
    have += take;
    data += take;
    left -= take;
    return have == 4;
}

// Smallest reply per symbol: its length.
constexpr std::size_t symbol_header = 4;
constexpr std::size_t reply_header = 5;

} // namespace

std::string encode_request(std::string_view picture) {
    std::string out;
    out.reserve(picture.size() + 4);
    append_number(out, static_cast<std::uint32_t>(picture.size()));
    out.append(picture);
    return out;
}

std::string encode_reply(const Check_reply& reply) {
    std::size_t total = reply_header;
    for (const std::string& symbol : reply.symbols)
        total += symbol_header + symbol.size();
    if (total > check_messages::max_reply_bytes ||
        static_cast<std::size_t>(reply.symbols.size()) > check_messages::max_symbols)
        return {};
    std::string out;
    out.reserve(total);
    out.push_back(reply.is_picture ? '\1' : '\0');
    append_number(out, static_cast<std::uint32_t>(reply.symbols.size()));
    for (const std::string& symbol : reply.symbols) {
        append_number(out, static_cast<std::uint32_t>(symbol.size()));
        out.append(symbol);
    }
    return out;
}

Reading Request_reader::feed(const char* data, std::size_t size, std::size_t& used) {
    used = 0;
    if (state_ != Reading::more)
        return state_;
    std::size_t left = size;
    if (header_have_ < 4) {
        if (!gather(header_, header_have_, data, left)) {
            used = size - left;
            return state_;
        }
        length_ = number_of(header_);
        if (length_ > max_picture_bytes_) {
            used = size - left;
            return state_ = Reading::malformed;
        }
        picture_.clear(); // keeps its room
        try {
            picture_.reserve(length_);
        } catch (const std::bad_alloc&) {
            used = size - left;
            return state_ = Reading::malformed;
        }
    }
    const std::size_t take = std::min(left, length_ - picture_.size());
    picture_.append(data, take);
    left -= take;
    used = size - left;
    if (picture_.size() == length_)
        state_ = Reading::done;
    return state_;
}

std::string Request_reader::take_picture() {
    return std::move(picture_);
}

void Request_reader::reset() {
    state_ = Reading::more;
    header_have_ = 0;
    length_ = 0;
    if (picture_.capacity() > kept_picture_room)
        std::string().swap(picture_); // assigning an empty string would keep the room
    else
        picture_.clear();
}

Reading Reply_reader::fail() {
    reply_ = {};
    std::string().swap(symbol_);
    return state_ = Reading::malformed;
}

bool Reply_reader::count_in(std::size_t bytes) {
    // What is left is tested, never the sum: a sum near the bound could wrap.
    if (bytes > max_bytes_ - total_)
        return false;
    total_ += bytes;
    return true;
}

Reading Reply_reader::feed(const char* data, std::size_t size, std::size_t& used) {
    used = 0;
    std::size_t left = size;
    const auto took = [&] {
        used = size - left;
        return state_;
    };
    while (state_ == Reading::more && left > 0) {
        switch (step_) {
        case Step::kind: {
            const char kind = *data++;
            --left;
            if (kind != 0 && kind != 1)
                return fail(), took();
            reply_.is_picture = kind == 1;
            total_ = 0;
            if (!count_in(reply_header))
                return fail(), took();
            step_ = Step::count;
            break;
        }
        case Step::count:
            if (!gather(number_, number_have_, data, left))
                break;
            number_have_ = 0;
            symbols_left_ = number_of(number_);
            // Each symbol takes at least its length: a count the reply could not hold is false,
            // and so is one no picture could show.
            if (symbols_left_ > (max_bytes_ - total_) / symbol_header ||
                symbols_left_ > max_symbols_)
                return fail(), took();
            if (symbols_left_ == 0)
                state_ = Reading::done;
            else
                step_ = Step::length;
            break;
        case Step::length:
            if (!gather(number_, number_have_, data, left))
                break;
            number_have_ = 0;
            length_ = number_of(number_);
            // The symbols after this one need their lengths at least: a length that leaves no
            // room for them is false already, and no byte taken is past the bound.
            if (!count_in(symbol_header) || !count_in(length_) ||
                symbols_left_ - 1 > (max_bytes_ - total_) / symbol_header)
                return fail(), took();
            symbol_.clear();
            step_ = Step::data;
            [[fallthrough]];
        case Step::data: {
            const std::size_t take = std::min(left, length_ - symbol_.size());
            symbol_.append(data, take);
            data += take;
            left -= take;
            if (symbol_.size() < length_)
                break;
            reply_.symbols.push_back(std::move(symbol_));
            symbol_ = std::string();
            if (--symbols_left_ == 0)
                state_ = Reading::done;
            else
                step_ = Step::length;
            break;
        }
        }
    }
    return took();
}

} // namespace lumotra
