#pragma once

#include "picture_scan.h"

#include <optional>
#include <string_view>

namespace lumotra {

// A JPEG's luminance alone, decoded into `memory`: about half the cost of a colour decode
// followed by a grey conversion. Nothing unless libjpeg wrote every row of this picture: a
// fatal error at any point (also one after warnings), too many scans, or a size out of bounds
// gives no picture. A file cut short, whose missing rows libjpeg fills and warns about, still
// gives what arrived.
std::optional<Grey_picture> decode_jpeg_grey(std::string_view bytes, Kept_buffer& memory);

} // namespace lumotra
