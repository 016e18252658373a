#include "picture_scan.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <cstring>
#include <memory>
#include <turbojpeg.h>
#include <zbar.h>

namespace lumotra {

// In C++ the zbar C interface lives in namespace zbar.
using namespace zbar;

namespace {

// A forum picture is at most a few megapixels; this leaves room and stops decompression bombs.
constexpr int max_pixels = 50 * 1000 * 1000;

struct Scanner_deleter {
    void operator()(zbar_image_scanner_t* s) const { zbar_image_scanner_destroy(s); }
};
struct Image_deleter {
    void operator()(zbar_image_t* i) const { zbar_image_destroy(i); }
};

} // namespace

namespace {

struct Turbo_closer {
    void operator()(void* handle) const { tjDestroy(handle); }
};

bool is_jpeg(const QByteArray& bytes) {
    return bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 &&
           static_cast<unsigned char>(bytes[2]) == 0xFF;
}

// JPEG straight to grey: only the luminance is decoded, at about half the cost of a colour
// decode followed by a grey conversion. Nothing when the data is not a JPEG libjpeg-turbo
// can read; the caller then tries the general decoder.
std::optional<Grey_picture> decode_jpeg_grey(const QByteArray& bytes) {
    std::unique_ptr<void, Turbo_closer> handle(tjInitDecompress());
    if (!handle)
        return std::nullopt;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto size = static_cast<unsigned long>(bytes.size());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colorspace) !=
        0)
        return std::nullopt;
    if (width <= 0 || height <= 0 || static_cast<qint64>(width) * height > max_pixels)
        return std::nullopt;
    Grey_picture out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    if (tjDecompress2(handle.get(), data, size, out.pixels.data(), width, width, height, TJPF_GRAY,
                      0) != 0 &&
        tjGetErrorCode(handle.get()) != TJERR_WARNING) // a truncated file still yields its rows
        return std::nullopt;
    return out;
}

std::optional<Grey_picture> decode_any_grey(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (size.isValid() && static_cast<qint64>(size.width()) * size.height() > max_pixels)
        return std::nullopt;
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    if (static_cast<qint64>(image.width()) * image.height() > max_pixels)
        return std::nullopt;
    Grey_picture out;
    out.width = image.width();
    out.height = image.height();
    out.pixels.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
    if (image.format() == QImage::Format_Grayscale8) {
        // QImage pads each row to 4 bytes; zbar expects them packed.
        for (int y = 0; y < out.height; ++y)
            std::memcpy(out.pixels.data() + static_cast<size_t>(y) * out.width,
                        image.constScanLine(y), static_cast<size_t>(out.width));
        return out;
    }
    // Qt's own grey conversion goes through colour-space handling and costs about as much
    // as the decode; plain integer luma is all zbar needs. Transparent parts count as white
    // paper, so a code printed on a transparent background still reads.
    const QImage::Format wanted =
        image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    const QImage rgb = image.format() == wanted ? image : image.convertToFormat(wanted);
    if (rgb.isNull())
        return std::nullopt;
    const bool alpha = wanted == QImage::Format_ARGB32;
    for (int y = 0; y < out.height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        unsigned char* dst = out.pixels.data() + static_cast<size_t>(y) * out.width;
        for (int x = 0; x < out.width; ++x) {
            const int grey = qGray(row[x]);
            const int a = alpha ? qAlpha(row[x]) : 255;
            dst[x] = static_cast<unsigned char>((grey * a + 255 * (255 - a)) / 255);
        }
    }
    return out;
}

} // namespace

std::optional<Grey_picture> decode_grey(const QByteArray& bytes) {
    if (is_jpeg(bytes)) {
        if (std::optional<Grey_picture> grey = decode_jpeg_grey(bytes))
            return grey;
    }
    return decode_any_grey(bytes);
}

QList<QByteArray> scan_symbols(const Grey_picture& picture) {
    QList<QByteArray> out;
    if (picture.width <= 0 || picture.height <= 0)
        return out;
    std::unique_ptr<zbar_image_scanner_t, Scanner_deleter> scanner(zbar_image_scanner_create());
    std::unique_ptr<zbar_image_t, Image_deleter> image(zbar_image_create());
    if (!scanner || !image)
        return out;
    zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image.get(), static_cast<unsigned>(picture.width),
                        static_cast<unsigned>(picture.height));
    // zbar only reads the data; no cleanup handler since `picture` owns it.
    zbar_image_set_data(image.get(), picture.pixels.data(), picture.pixels.size(), nullptr);
    if (zbar_scan_image(scanner.get(), image.get()) < 0)
        return out;
    for (const zbar_symbol_t* symbol = zbar_image_first_symbol(image.get()); symbol;
         symbol = zbar_symbol_next(symbol)) {
        out.append(QByteArray(zbar_symbol_get_data(symbol),
                              static_cast<qsizetype>(zbar_symbol_get_data_length(symbol))));
    }
    return out;
}

} // namespace lumotra
