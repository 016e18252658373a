#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumotra {

// The formats forum pictures come in. Anything else is no picture, whatever a decoder would
// make of it.
enum class Picture_format { none, jpeg, png, gif, webp, bmp };

// The format named by the file's first bytes.
Picture_format picture_format_of(std::string_view bytes);

// Where the parts of an uncompressed BMP lie, as offsets into its bytes: one with an info
// header of a size Windows writes, whose pixel rows are all there. A file cut short is no
// picture, rather than one whose missing rows a decoder makes up.
struct Bmp_layout {
    std::int64_t width = 0;
    std::int64_t rows = 0;
    int bits = 0;
    std::size_t info_size = 0;  // the info header: 40, 64 (OS/2's), 108 or 124 bytes
    std::size_t masks_size = 0; // colour masks after a 40-byte header (BITFIELDS), or none
    std::size_t colours_at = 0; // the colour table, up to 256 entries of 4 bytes
    std::size_t colours = 0;
    std::size_t pixels_at = 0; // the rows, never inside what comes before them
    std::size_t pixels_size = 0;
    // Only a V4 or V5 header names an alpha channel; the fourth byte of an older 32-bit BMP is
    // padding, whatever it holds.
    bool alpha = false;
};
std::optional<Bmp_layout> whole_bmp_layout(std::string_view bytes);

} // namespace lumotra
