#pragma once

#include <QRgb>

namespace lumotra {

// Plain integer luma is all zbar needs. Transparent parts count as white paper, so a code
// printed on a transparent background still reads.
inline unsigned char grey_on_white(QRgb colour, bool alpha) {
    const int grey = qGray(colour);
    const int a = alpha ? qAlpha(colour) : 255;
    return static_cast<unsigned char>((grey * a + 255 * (255 - a)) / 255);
}

} // namespace lumotra
