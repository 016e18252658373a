#include "strip_conversion.h"

#include <algorithm>

namespace lumotra {

namespace {

// Qt splits a conversion over threads once the source holds two 64 KiB segments.
constexpr qsizetype strip_bytes = 64 * 1024;

} // namespace

bool convert_in_strips(const QImage& image, QImage::Format format,
                       const std::function<void(const QImage& strip, int first_row)>& take) {
    // A strip of one row is never split, however wide.
    const int rows = static_cast<int>(std::max<qsizetype>(1, strip_bytes / image.bytesPerLine()));
    for (int y = 0; y < image.height(); y += rows) {
        const QImage strip = image.copy(0, y, image.width(), std::min(rows, image.height() - y))
                                 .convertToFormat(format);
        if (strip.isNull())
            return false;
        take(strip, y);
    }
    return true;
}

} // namespace lumotra
