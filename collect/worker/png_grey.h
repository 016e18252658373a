#pragma once

#include "picture_scan.h"

#include <optional>
#include <string_view>

namespace lumotra {

// A PNG decoded by libpng to 8-bit colours in `colour`, then greyed into `grey` (a grey one
// straight into `grey`). Nothing unless
// libpng read every row: a file cut short, a bad checksum or a size out of bounds gives no
// picture.
std::optional<Grey_picture> decode_png_grey(std::string_view bytes, Kept_buffer& colour,
                                            Kept_buffer& grey);

} // namespace lumotra
