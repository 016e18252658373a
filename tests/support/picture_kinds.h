#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

namespace lumotra::test {

// One picture of the table below, named by its format and pixel layout ("png grey 16-bit
// interlaced").
struct Picture_kind {
    QString name;
    QByteArray bytes;
};

// A group code on a white picture of `size` with a soft gradient (and transparency where the
// layout has it), in every format and pixel layout the worker's decoders meet: PNG in each bit
// depth of each colour type, interlaced and not; JPEG baseline, progressive, grey and CMYK;
// GIF; BMP of 1, 4, 8, 16, 24 and 32 bits; WebP lossy, lossless, each with alpha, and as an
// animation.
QList<Picture_kind> pictures_of_every_kind(QSize size);

// The PNG layout `bit_depth` and `colour_type` name (as in the PNG header), written by hand
// since Qt writes but a few of them; Adam7-interlaced when `interlaced`.
QByteArray png_in_layout(const QImage& image, int bit_depth, int colour_type, bool interlaced);

// A bottom-up BMP of 1, 4 or 8 bits (grey colour table), 16 (5-5-5), 24 or 32 bits a pixel.
QByteArray bmp_in_depth(const QImage& image, int bits);

} // namespace lumotra::test
