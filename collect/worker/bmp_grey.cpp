#include "bmp_grey.h"

#include "grey_on_white.h"
#include "picture_bounds.h"
#include "picture_format.h"

#include <algorithm>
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

void put_le32(unsigned char* at, std::size_t n) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(n >> (8 * i));
}

// The parts of the file in the one order stb_image reads right: the pixels straight after
// the headers and a colour table of every index the depth can name. Of the files Windows
// reads, stb_image refuses one with a gap before pixels of more than 8 bits and any 64-byte
// OS/2 header, takes a table's length from where the pixels begin, and gives the indices past
// the table whatever its stack held; here a gap goes, OS/2's header loses the tail past
// Windows' 40 bytes, and the indices past the table are black.
// The colour table's entries as laid out: every index the depth can name.
std::size_t table_entries(const Bmp_layout& layout) {
    return layout.bits <= 8 ? std::size_t{1} << layout.bits : 0;
}

// The info header as laid out: OS/2's 64 bytes cut to Windows' 40.
std::size_t info_size_laid_out(const Bmp_layout& layout) {
    return layout.info_size == 64 ? 40 : layout.info_size;
}

std::size_t laid_out_size(const Bmp_layout& layout) {
    return 14 + info_size_laid_out(layout) + layout.masks_size +
           4 * std::max(table_entries(layout), layout.colours) + layout.pixels_size;
}

void lay_out(std::string_view bytes, const Bmp_layout& layout, unsigned char* out) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t table = table_entries(layout);
    const std::size_t info = info_size_laid_out(layout);
    unsigned char* at = std::copy(in, in + 14 + info, out);
    put_le32(out + 14, info);
    at = std::copy(in + 14 + layout.info_size, in + layout.colours_at, at); // the masks
    at = std::copy(in + layout.colours_at, in + layout.colours_at + 4 * layout.colours, at);
    if (table > layout.colours)
        at = std::fill_n(at, 4 * (table - layout.colours), 0);
    put_le32(out + 10, static_cast<std::size_t>(at - out));
    std::copy(in + layout.pixels_at, in + layout.pixels_at + layout.pixels_size, at);
}

} // namespace

std::optional<Grey_picture> decode_bmp_grey(std::string_view bytes, Kept_buffer& colour,
                                            Kept_buffer& grey) {
    const std::optional<Bmp_layout> layout = whole_bmp_layout(bytes);
    if (!layout ||
        !pixels_within_bounds(layout->width, layout->rows, static_cast<std::int64_t>(bytes.size())))
        return std::nullopt;
    const std::size_t size = laid_out_size(*layout);
    unsigned char* file = colour.at_least(size);
    if (!file || size > static_cast<std::size_t>(INT32_MAX))
        return std::nullopt;
    lay_out(bytes, *layout, file);
    // stb_image allocates the colours itself and writes each of them: rows it reads past the
    // end of the bytes come out black, and whole_bmp_layout has made sure there are none.
    int width = 0, height = 0, channels = 0;
    const std::unique_ptr<stbi_uc, Stb_deleter> rgba(
        stbi_load_from_memory(file, static_cast<int>(size), &width, &height, &channels, 4));
    if (!rgba || width != layout->width || height != layout->rows)
        return std::nullopt;
    const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    unsigned char* pixels = grey.at_least(count);
    if (!pixels)
        return std::nullopt;
    const bool alpha = layout->alpha;
    const stbi_uc* p = rgba.get();
    for (std::size_t i = 0; i < count; ++i, p += 4)
        pixels[i] = grey_on_white(p[0], p[1], p[2], alpha ? p[3] : 255);
    return Grey_picture{width, height, pixels};
}

} // namespace lumotra
