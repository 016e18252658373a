#include "warm_up.h"

#include <QBuffer>
#include <QImage>
#include <webp/encode.h>

namespace lumotra {

namespace {

QByteArray saved_as(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray webp_of(const QImage& image) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    uint8_t* out = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(rgba.constBits(), rgba.width(), rgba.height(),
                                                    static_cast<int>(rgba.bytesPerLine()), &out);
    QByteArray bytes(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
    WebPFree(out);
    return bytes;
}

// A white 1 x 1 GIF: Qt writes none.
const QByteArray tiny_gif =
    QByteArray::fromHex("47494638396101000100800000ffffff0000002c00000000010001000002024401003b");

} // namespace

int warm_up_decoders(Picture_reader& reader) {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QByteArray pictures[] = {saved_as(image, "PNG"), saved_as(image, "BMP"),
                                   saved_as(image, "JPG"), webp_of(image), tiny_gif};
    int read = 0;
    for (const QByteArray& picture : pictures) {
        if (const std::optional<Grey_picture> grey = reader.decode_grey(picture)) {
            scan_symbols(*grey);
            ++read;
        }
    }
    reader.release_large_buffers();
    return read;
}

} // namespace lumotra
