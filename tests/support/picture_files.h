#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>

namespace lumotra::test {

QByteArray jpeg_bytes(const QImage& image, int quality = 90);
QByteArray png_bytes(const QImage& image);
// Lossless at quality 100, lossy below.
QByteArray webp_bytes(const QImage& image, int quality = 90);
// A grey GIF, written by hand since Qt reads GIF but cannot write it.
QByteArray gif_bytes(const QImage& image);
QByteArray bmp_bytes(const QImage& image);
// `image` as Qt's writer for `format` writes it, in the image's own pixel format.
QByteArray encoded_as(const QImage& image, const char* format);

// `picture` on a white picture of `size` (shrunk to fit), as JPEG, PNG, GIF, WebP and BMP:
// every format a forum picture may come in.
QList<QByteArray> in_every_format(const QImage& picture, QSize size);

} // namespace lumotra::test
