#pragma once

namespace lumotra {

// Plain integer luma is all zbar needs: 11/32 red, 16/32 green, 5/32 blue, the weights every
// reading here has always used.
constexpr int luma(int red, int green, int blue) {
    return (red * 11 + green * 16 + blue * 5) / 32;
}

// Transparent parts count as white paper, so a code printed on a transparent background
// still reads.
constexpr unsigned char grey_on_white(int red, int green, int blue, int alpha) {
    return static_cast<unsigned char>((luma(red, green, blue) * alpha + 255 * (255 - alpha)) / 255);
}

} // namespace lumotra
