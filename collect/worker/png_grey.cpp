#include "png_grey.h"

#include "grey_on_white.h"
#include "picture_bounds.h"

#include <cstdint>
#include <png.h>

namespace lumotra {

namespace {

struct Png_image {
    png_image image{};
    Png_image() { image.version = PNG_IMAGE_VERSION; }
    ~Png_image() { png_image_free(&image); }
    Png_image(const Png_image&) = delete;
    Png_image& operator=(const Png_image&) = delete;
};

} // namespace

std::optional<Grey_picture> decode_png_grey(std::string_view bytes, Kept_buffer& colour,
                                            Kept_buffer& grey) {
    // libpng's simplified reader: it expands palettes, low depths and transparency itself and
    // reports every error by failing, never by returning rows it made up.
    Png_image png;
    if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size()))
        return std::nullopt;
    const std::int64_t width = png.image.width, height = png.image.height;
    if (!pixels_within_bounds(width, height, static_cast<std::int64_t>(bytes.size())))
        return std::nullopt;
    const bool alpha = (png.image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    const bool colour_kept = (png.image.format & PNG_FORMAT_FLAG_COLOR) != 0;
    // 16-bit samples are taken as they are written, sRGB like 8-bit ones, and scaled with
    // rounding: libpng would otherwise take them for linear light and brighten them.
    png.image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    const auto count = static_cast<std::size_t>(width * height);
    unsigned char* pixels = grey.at_least(count);
    if (!pixels)
        return std::nullopt;
    if (!alpha && !colour_kept) {
        // A grey picture without transparency: libpng writes the grey itself, as it is.
        png.image.format = PNG_FORMAT_GRAY;
        if (!png_image_finish_read(&png.image, nullptr, pixels, 0, nullptr))
            return std::nullopt;
        return Grey_picture{static_cast<int>(width), static_cast<int>(height), pixels};
    }
    // Colours with transparency as RGBA, without as RGB (no filler to write and read back).
    png.image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    const std::size_t channels = alpha ? 4 : 3;
    auto* colours = static_cast<png_bytep>(colour.at_least(PNG_IMAGE_SIZE(png.image)));
    if (!colours || !png_image_finish_read(&png.image, nullptr, colours, 0, nullptr))
        return std::nullopt;
    const png_bytep end = colours + channels * count;
    unsigned char* out = pixels;
    if (alpha)
        for (png_bytep p = colours; p != end; p += 4)
            *out++ = grey_on_white(p[0], p[1], p[2], p[3]);
    else
        for (png_bytep p = colours; p != end; p += 3)
            *out++ = grey_on_white(p[0], p[1], p[2], 255);
    return Grey_picture{static_cast<int>(width), static_cast<int>(height), pixels};
}

} // namespace lumotra
