/*
 * Decides from a picture's sides and byte count alone whether it may be decoded.
 */
#include "picture_bounds.h"

#include <algorithm>

namespace lumotra {

bool pixels_within_bounds(std::int64_t width, std::int64_t height, std::int64_t bytes) {
    using namespace picture_bounds;
    // Capping each side first keeps the product below within 2^48, so it cannot overflow.
    if (width <= 0 || height <= 0 || width > max_pixels || height > max_pixels)
        return false;
    const std::int64_t pixels = width * height;
    const std::int64_t allowed =
        std::max(pixels_always_allowed, std::max<std::int64_t>(bytes, 0) * max_pixels_per_byte);
    return pixels <= max_pixels && pixels <= allowed;
}

} // namespace lumotra
