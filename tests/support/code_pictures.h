#pragma once

#include "picture_files.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

namespace lumotra::test {

// A QR code (byte mode) for `data`, black on white with a quiet zone, `scale` pixels a module.
QImage qr_code(const QByteArray& data, int scale = 5);
// A QR code holding a WeChat group invitation with `token`.
QImage group_qr(const QByteArray& token);
// A QR code whose ECI header claims UTF-8 while its bytes are not.
QImage qr_code_claiming_utf8(const QByteArray& data, int scale = 5);
// `data` in 8-bit mode after ECI designator `eci` (none when negative).
QImage qr_code_with_eci(int eci, const QByteArray& data, int scale = 5);
// `shift_jis` in kanji mode, then `data` in 8-bit mode.
QImage qr_code_with_kanji(const QByteArray& shift_jis, const QByteArray& data, int scale = 5);
// An EAN-13 bar code for 12 digits (the check digit is added).
QImage ean13_code(const QString& twelve_digits);

// A forum-like picture: 580 px wide, light background with some texture, the codes stacked.
QImage forum_picture(const QList<QImage>& codes);
// A photo-like picture, the hardest for JPEG and zbar alike: noise all over, `code` in the
// middle (on a white card `card` pixels wider on each side, when `card` is above 0).
QImage noise_with_code(int width, int height, const QImage& code, int card = 0);

// A valid PNG header and data for a black picture of width x height, by default 1 bit a pixel
// (colour type 0, grey; 6 is RGBA): tiny on the wire, huge once decoded.
QByteArray png_bomb(int width, int height, int bit_depth = 1, int colour_type = 0);

} // namespace lumotra::test
