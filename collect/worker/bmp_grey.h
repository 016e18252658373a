#pragma once

#include "picture_scan.h"

#include <optional>
#include <string_view>

namespace lumotra {

// An uncompressed BMP whose rows are all there (whole_bmp_layout), laid out again in `colour` as
// its decoder reads it, decoded by stb_image's BMP reader alone and greyed into `grey`.
// Nothing for any other BMP.
std::optional<Grey_picture> decode_bmp_grey(std::string_view bytes, Kept_buffer& colour,
                                            Kept_buffer& grey);

} // namespace lumotra
