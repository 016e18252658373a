#include "bmp_grey.h"

#include "grey_on_white.h"
#include "picture_bounds.h"
#include "picture_format.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

// stb_image as Debian ships it, with its BMP reader alone: no other format's code is built
// in, so bytes named a BMP can reach nothing else. No files, no SIMD guesses, no messages.
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_FAILURE_STRINGS
#define STBI_ASSERT(x) ((void)0)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#pragma GCC diagnostic ignored "-Wshadow"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace lumotra {

namespace {

struct Stb_deleter {
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

std::uint32_t le32_at(std::string_view bytes, std::size_t at) {
    std::uint32_t n = 0;
    for (std::size_t i = 4; i-- > 0;)
        n = n << 8 | static_cast<unsigned char>(bytes[at + i]);
    return n;
}

// Only a V4 or V5 header names an alpha channel; the fourth byte of an older 32-bit BMP is
// padding, whatever it holds.
bool names_alpha(std::string_view bytes) {
    const std::uint32_t info_size = le32_at(bytes, 14);
    return (info_size == 108 || info_size == 124) && bytes.size() >= 14 + 56 &&
           le32_at(bytes, 14 + 52) != 0;
}

} // namespace

std::optional<Grey_picture> decode_bmp_grey(std::string_view bytes, Kept_buffer& grey) {
    if (!is_whole_bmp(bytes) || bytes.size() > static_cast<std::size_t>(INT32_MAX))
        return std::nullopt;
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int length = static_cast<int>(bytes.size());
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(data, length, &width, &height, &channels) ||
        !pixels_within_bounds(width, height, static_cast<std::int64_t>(bytes.size())))
        return std::nullopt;
    // stb_image allocates the colours itself and writes each of them: rows it reads past the
    // end of the bytes come out black, and is_whole_bmp has made sure there are none.
    const std::unique_ptr<stbi_uc, Stb_deleter> rgba(
        stbi_load_from_memory(data, length, &width, &height, &channels, 4));
    if (!rgba)
        return std::nullopt;
    const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    unsigned char* pixels = grey.at_least(count);
    if (!pixels)
        return std::nullopt;
    const bool alpha = names_alpha(bytes);
    const stbi_uc* p = rgba.get();
    for (std::size_t i = 0; i < count; ++i, p += 4)
        pixels[i] = grey_on_white(p[0], p[1], p[2], alpha ? p[3] : 255);
    return Grey_picture{width, height, pixels};
}

} // namespace lumotra
