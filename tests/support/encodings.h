#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

namespace lumotra::test {

// One picture in one of the encodings a forum picture may come in.
struct Encoding {
    QString name;
    QByteArray bytes;
};

// `picture` (black codes on white) in every encoding the decoders meet: PNG at 1, 8 and 16 bits
// in every colour type, plain and interlaced (with alpha: the codes opaque on a transparent
// black ground, so that only a reading over white finds them); JPEG baseline, progressive, grey
// and CMYK; GIF; BMP at 1, 4, 8, 16, 24 and 32 bits; WebP lossy, lossless and with alpha.
QList<Encoding> every_encoding(const QImage& picture);
// `code` in the middle of a white picture of `size`.
QImage centred_on_white(const QImage& code, QSize size);

// A PNG of `picture` as libpng writes it, at `bit_depth` in `colour_type` (0 grey, 2 RGB,
// 3 palette, 4 grey and alpha, 6 RGBA), interlaced (Adam7) or not.
QByteArray png_as(const QImage& picture, int bit_depth, int colour_type, bool interlaced);
// An uncompressed BMP of `picture` at `bits` a pixel (1, 4 and 8 through a grey palette).
QByteArray bmp_as(const QImage& picture, int bits);

} // namespace lumotra::test
