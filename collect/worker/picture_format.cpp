#include "picture_format.h"

#include <algorithm>
#include <cstdint>

namespace lumotra {

namespace {

bool starts_with(std::string_view bytes, std::size_t at, std::string_view prefix) {
    return bytes.size() >= at + prefix.size() && bytes.substr(at, prefix.size()) == prefix;
}

std::uint32_t le32(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
    };
    return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

std::uint16_t le16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

} // namespace

Picture_format picture_format_of(std::string_view bytes) {
    if (starts_with(bytes, 0, "\xFF\xD8\xFF"))
        return Picture_format::jpeg;
    if (starts_with(bytes, 0, "\x89PNG\r\n\x1A\n"))
        return Picture_format::png;
    if (starts_with(bytes, 0, "GIF87a") || starts_with(bytes, 0, "GIF89a"))
        return Picture_format::gif;
    if (starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP"))
        return Picture_format::webp;
    if (starts_with(bytes, 0, "BM"))
        return Picture_format::bmp;
    return Picture_format::none;
}

std::optional<Bmp_layout> whole_bmp_layout(std::string_view bytes) {
    // The file header (14 bytes), then an info header of one of the sizes Windows writes, or
    // OS/2's of 64 bytes, which begins as Windows' 40-byte one does; the old 12-byte OS/2
    // header is left out, as no forum picture comes in it.
    if (bytes.size() < 54)
        return std::nullopt;
    const std::uint32_t data_at = le32(bytes, 10);
    const std::uint32_t info_size = le32(bytes, 14);
    if (info_size != 40 && info_size != 64 && info_size != 108 && info_size != 124)
        return std::nullopt;
    const auto width = static_cast<std::int32_t>(le32(bytes, 18));
    const auto height = static_cast<std::int32_t>(le32(bytes, 22));
    const std::uint16_t bits = le16(bytes, 28);
    const std::uint32_t compression = le32(bytes, 30);
    const std::uint32_t colours_used = le32(bytes, 46);
    constexpr std::uint32_t bi_rgb = 0, bi_bitfields = 3;
    // To OS/2, compression 3 is Huffman coding, not colour masks.
    if (compression != bi_rgb && (compression != bi_bitfields || info_size == 64))
        return std::nullopt;
    if (width <= 0 || height == 0 || height == INT32_MIN || bits == 0 || bits > 32)
        return std::nullopt;
    Bmp_layout layout;
    layout.width = width;
    layout.rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
    layout.bits = bits;
    layout.info_size = info_size;
    if (compression == bi_bitfields && info_size < 108 && (bits == 16 || bits == 32))
        layout.masks_size = 12;
    layout.colours_at = 14 + layout.info_size + layout.masks_size;
    if (bits <= 8) {
        const std::int64_t colours = colours_used ? colours_used : std::int64_t{1} << bits;
        if (colours > 256)
            return std::nullopt;
        layout.colours = static_cast<std::size_t>(colours);
    }
    // The pixels begin at the offset the file gives, or right after the colour table when
    // the offset points inside the headers or the table.
    const std::int64_t headers_end =
        static_cast<std::int64_t>(layout.colours_at + 4 * layout.colours);
    const std::int64_t stride = (static_cast<std::int64_t>(width) * bits + 31) / 32 * 4;
    const std::int64_t pixels_at = std::max<std::int64_t>(data_at, headers_end);
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (stride > size || layout.rows > size || pixels_at + stride * layout.rows > size)
        return std::nullopt;
    layout.pixels_at = static_cast<std::size_t>(pixels_at);
    layout.pixels_size = static_cast<std::size_t>(stride * layout.rows);
    // Its alpha mask lies inside the header, which the rows above lie past.
    layout.alpha = info_size >= 108 && le32(bytes, 14 + 52) != 0;
    return layout;
}

} // namespace lumotra
