/*
 * Turns the bytes of an image file into packed 8-bit grey pixels, then has zbar look for codes in
 * them. decode_grey produces the Grey_picture that scan_symbols takes, and nothing is kept between
 * calls. Undecodable or oversized input yields nullopt, while a scan that fails and one that finds
 * nothing both yield an empty list.
 */
#include "picture_scan.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <cstring>
#include <memory>
#include <zbar.h>

namespace lumotra {

// In C++ the zbar C interface lives in namespace zbar.
using namespace zbar;

namespace {

// A forum picture is at most a few megapixels; this leaves room and stops decompression bombs.
constexpr int max_pixels = 50 * 1000 * 1000;

// These deleters let unique_ptr release the zbar handles on the early returns too.
struct Scanner_deleter {
    void operator()(zbar_image_scanner_t* s) const { zbar_image_scanner_destroy(s); }
};
struct Image_deleter {
    void operator()(zbar_image_t* i) const { zbar_image_destroy(i); }
};

} // namespace

std::optional<Grey_picture> decode_grey(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    // Tested before read() decodes the pixels. Some formats cannot report a size in advance, so
    // the decoded image is tested again below. The product is 64-bit because 65,535 x 65,535
    // overflows an int.
    if (size.isValid() && static_cast<qint64>(size.width()) * size.height() > max_pixels)
        return std::nullopt;
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    if (static_cast<qint64>(image.width()) * image.height() > max_pixels)
        return std::nullopt;
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    if (grey.isNull())
        return std::nullopt;
    Grey_picture out;
    out.width = grey.width();
    out.height = grey.height();
    // Pixel (x, y) lands at y * width + x. At width 5 a QImage row occupies 8 bytes, yet row 2
    // starts at offset 10 here, not 16.
    out.pixels.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
    // QImage pads each row to 4 bytes; zbar expects them packed.
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.pixels.data() + static_cast<size_t>(y) * out.width, grey.constScanLine(y),
                    static_cast<size_t>(out.width));
    return out;
}

QList<QByteArray> scan_symbols(const Grey_picture& picture) {
    QList<QByteArray> out;
    if (picture.width <= 0 || picture.height <= 0)
        return out;
    std::unique_ptr<zbar_image_scanner_t, Scanner_deleter> scanner(zbar_image_scanner_create());
    std::unique_ptr<zbar_image_t, Image_deleter> image(zbar_image_create());
    if (!scanner || !image)
        return out;
    // Y800 is one luma byte per pixel, the layout decode_grey builds.
    zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image.get(), static_cast<unsigned>(picture.width),
                        static_cast<unsigned>(picture.height));
    // zbar only reads the data; no cleanup handler since `picture` owns it.
    zbar_image_set_data(image.get(), picture.pixels.data(), picture.pixels.size(), nullptr);
    // Zero means no symbol was found and leads to a loop that ends at once; a negative value is an
    // error.
    if (zbar_scan_image(scanner.get(), image.get()) < 0)
        return out;
    for (const zbar_symbol_t* symbol = zbar_image_first_symbol(image.get()); symbol;
         symbol = zbar_symbol_next(symbol)) {
        // Copied with an explicit length because a code may hold zero bytes, and copied at all
        // because the symbol's data goes with the image at return.
        out.append(QByteArray(zbar_symbol_get_data(symbol),
                              static_cast<qsizetype>(zbar_symbol_get_data_length(symbol))));
    }
    return out;
}

} // namespace lumotra
