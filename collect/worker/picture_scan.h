#pragma once

#include "picture_format.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumotra {

// An 8-bit grey picture with rows packed tightly (stride == width), as zbar's Y800 wants. The
// pixels belong to the reader that decoded it and last until that reader's next decode.
struct Grey_picture {
    int width = 0;
    int height = 0;
    const unsigned char* pixels = nullptr;
};

// Memory kept from one picture to the next. It grows to the largest picture met and is not
// cleared: every decode writes each byte it hands on.
class Kept_buffer {
public:
    // At least `size` bytes; nothing when the system has no memory for them.
    unsigned char* at_least(std::size_t size);
    // Hands the memory back when it has grown past `limit` bytes.
    void release_over(std::size_t limit);
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<unsigned char[]> data_;
    std::size_t size_ = 0;
};

// Decodes pictures one after another with the same decoder and the same buffers. A fresh
// buffer per picture costs as much as the decode itself under some heaps (Windows hands big
// blocks back to the system when they are freed), so a reader is meant to be kept and reused.
class Picture_reader {
public:
    Picture_reader();
    ~Picture_reader();
    Picture_reader(const Picture_reader&) = delete;
    Picture_reader& operator=(const Picture_reader&) = delete;

    // Decodes a JPEG, PNG, GIF, WebP or BMP, recognised from its first bytes. Nothing when the
    // bytes are none of these, when the decoder fails at any point, or when the picture would
    // cost more than a picture is worth (picture_bounds.h).
    std::optional<Grey_picture> decode_grey(std::string_view bytes);
    // The same, for any bytes kept contiguously (a std::string, a QByteArray in the tests).
    template <class Bytes> std::optional<Grey_picture> decode_grey(const Bytes& bytes) {
        return decode_grey(std::string_view(bytes.data(), static_cast<std::size_t>(bytes.size())));
    }

    // What a reader keeps between pictures: a 580-pixel-wide forum picture several screens
    // long fits in colour; anything larger is decoded in memory given back afterwards.
    static constexpr std::size_t kept_buffer_limit = 8u << 20;
    // Gives back what one unusually large picture made the buffers grow to.
    void release_large_buffers();

    std::size_t kept_bytes() const { return grey_.size() + colour_.size(); }

private:
    Kept_buffer grey_;
    Kept_buffer colour_; // PNG and still WebP pictures decode into it, BMPs are laid out in it
};

// The data bytes of every symbol zbar finds, in zbar's order, with zbar in its default
// configuration (every symbology it enables by default).
std::vector<std::string> scan_symbols(const Grey_picture& picture);

} // namespace lumotra
