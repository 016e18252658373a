#pragma once

#include "picture_scan.h"

#include <optional>
#include <string_view>

namespace lumotra {

// A WebP decoded by libwebp into memory the reader owns, then greyed into `grey`. A still
// picture is decoded into `colour`, filled white beforehand; an animation's first frame comes
// composed on libwebp's own canvas, which it clears. Nothing when libwebp fails at any point or
// the picture is out of bounds.
std::optional<Grey_picture> decode_webp_grey(std::string_view bytes, Kept_buffer& colour,
                                             Kept_buffer& grey);

} // namespace lumotra
