#pragma once

#include <string_view>

namespace lumotra {

// The formats forum pictures come in. Anything else is no picture, whatever a decoder would
// make of it.
enum class Picture_format { none, jpeg, png, gif, webp, bmp };

// The format named by the file's first bytes.
Picture_format picture_format_of(std::string_view bytes);

// An uncompressed BMP, with an info header of a size Windows writes, whose pixel rows are all
// there. A file cut short is no picture, rather than one whose missing rows a decoder makes up.
bool is_whole_bmp(std::string_view bytes);

} // namespace lumotra
