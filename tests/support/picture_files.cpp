/*
 * Encodes test pictures into file bytes in memory. JPEG, PNG, WebP and BMP go through one helper
 * around Qt's writers, while the GIF is put together byte by byte. in_every_format() first fits
 * the picture onto one white canvas, so its five results show the same scene at the same size.
 */
#include "picture_files.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <stdexcept>

namespace lumotra::test {

namespace {

QByteArray encoded(const QImage& image, const char* format, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A format whose Qt plugin is absent fails here, and the exception stops the test before it
    // can use empty bytes.
    if (!image.save(&buffer, format, quality))
        throw std::runtime_error("could not encode picture");
    return bytes;
}

} // namespace

QByteArray jpeg_bytes(const QImage& image, int quality) {
    return encoded(image, "JPG", quality);
}

QByteArray png_bytes(const QImage& image) {
    return encoded(image, "PNG", -1);
}

QByteArray webp_bytes(const QImage& image, int quality) {
    return encoded(image, "WEBP", quality);
}

QByteArray gif_bytes(const QImage& image) {
    // One byte per pixel, which then serves as the index into a colour table where entry i is the
    // grey (i, i, i).
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    QByteArray out("GIF89a");
    // GIF stores its numbers low byte first: 300 becomes 0x2C 0x01.
    auto u16 = [&out](int v) {
        out.append(static_cast<char>(v & 0xFF));
        out.append(static_cast<char>((v >> 8) & 0xFF));
    };
    u16(grey.width());
    u16(grey.height());
    // The top bit announces the table, and the low three bits, 7, give its size as 2^(7+1) = 256.
    out.append(static_cast<char>(0xF7)); // a global table of 256 colours
    out.append('\0');
    out.append('\0');
    for (int i = 0; i < 256; ++i)
        out.append(3, static_cast<char>(i));
    out.append(',');
    u16(0);
    u16(0);
    u16(grey.width());
    u16(grey.height());
    out.append('\0');
    out.append(static_cast<char>(8)); // LZW minimum code size
    // Every pixel as a literal 9-bit code, with a clear code often enough that the code
    // width never grows: valid LZW without any compression.
    QByteArray data;
    quint32 bits = 0;
    int count = 0;
    // Packs codes from the lowest bit up. At most 7 bits wait between calls, so 16 are held at the
    // peak. The first code, 256, emits 0x00 and leaves a single 1 bit waiting.
    auto put = [&](int code) {
        bits |= static_cast<quint32>(code) << count;
        count += 9;
        while (count >= 8) {
            data.append(static_cast<char>(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    };
    int since_clear = 0;
    put(256);
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x) {
            // The decoder adds a table entry for each code after the first since a clear. 250
            // codes fill entries 258 to 506, short of 512, where codes would widen to 10 bits.
            if (since_clear == 250) {
                put(256);
                since_clear = 0;
            }
            put(row[x]);
            ++since_clear;
        }
    }
    put(257);
    if (count > 0)
        data.append(static_cast<char>(bits & 0xFF));
    // A block's length is one byte, so 600 bytes split into 255, 255 and 90. The empty block after
    // the loop ends the data.
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        out.append(static_cast<char>(block.size()));
        out.append(block);
    }
    out.append('\0');
    out.append(';');
    return out;
}

QByteArray bmp_bytes(const QImage& image) {
    return encoded(image.convertToFormat(QImage::Format_RGB32), "BMP", -1);
}

QByteArray encoded_as(const QImage& image, const char* format) {
    return encoded(image, format, -1);
}

QList<QByteArray> in_every_format(const QImage& picture, QSize size) {
    QImage canvas(size, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    // Shrinks but does not enlarge: 400x200 on a 200x200 canvas becomes 200x100, drawn at (0, 50).
    const QImage fitted = picture.size().boundedTo(size) == picture.size()
                              ? picture
                              : picture.scaled(size, Qt::KeepAspectRatio);
    // The unnamed painter ends with this statement, so the drawing is complete before the canvas
    // is encoded.
    QPainter(&canvas).drawImage((size.width() - fitted.width()) / 2,
                                (size.height() - fitted.height()) / 2, fitted);
    return {jpeg_bytes(canvas, 90), png_bytes(canvas), gif_bytes(canvas), webp_bytes(canvas),
            bmp_bytes(canvas)};
}

} // namespace lumotra::test
