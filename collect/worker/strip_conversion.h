#pragma once

#include <QImage>
#include <functional>

namespace lumotra {

// Converts `image` to `format` a strip of rows at a time and hands each strip on, with the
// picture row it starts at. Qt converts a picture of more than 128 KiB on its thread pool; a
// picture worker starts no thread, so each strip stays below that size. False when a strip
// could not be made (no memory).
bool convert_in_strips(const QImage& image, QImage::Format format,
                       const std::function<void(const QImage& strip, int first_row)>& take);

} // namespace lumotra
