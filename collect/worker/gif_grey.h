#pragma once

#include "picture_scan.h"

#include <optional>
#include <string_view>

namespace lumotra {

// A GIF's first image, decoded by giflib and greyed into `grey` on a white canvas the size of
// its screen (or of the image, where that reaches past). What the image leaves of the canvas,
// its transparent pixels and pixels past its colour table are white; rows of a file cut short
// stay white too, as a reader shows what arrived. Nothing when no image begins, or when the
// canvas is out of bounds.
std::optional<Grey_picture> decode_gif_grey(std::string_view bytes, Kept_buffer& grey);

} // namespace lumotra
