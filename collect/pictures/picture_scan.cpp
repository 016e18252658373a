#include "picture_scan.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <array>
#include <cstring>
#include <new>
#include <turbojpeg.h>
#include <zbar.h>

namespace lumotra {

// In C++ the zbar C interface lives in namespace zbar.
using namespace zbar;

namespace {

// A forum picture is at most a few megapixels; this leaves room and stops decompression bombs.
constexpr int max_pixels = 50 * 1000 * 1000;

// What a reader keeps between pictures: a 580-pixel-wide forum picture several screens long
// fits in colour; anything larger is decoded in memory given back afterwards.
constexpr std::size_t kept_limit = 8u << 20;

struct Scanner_deleter {
    void operator()(zbar_image_scanner_t* s) const { zbar_image_scanner_destroy(s); }
};
struct Image_deleter {
    void operator()(zbar_image_t* i) const { zbar_image_destroy(i); }
};

bool is_jpeg(const QByteArray& bytes) {
    return bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 &&
           static_cast<unsigned char>(bytes[2]) == 0xFF;
}

bool too_large(qint64 width, qint64 height) {
    return width <= 0 || height <= 0 || width * height > max_pixels;
}

// Plain integer luma is all zbar needs. Transparent parts count as white paper, so a code
// printed on a transparent background still reads.
unsigned char grey_on_white(QRgb colour, bool alpha) {
    const int grey = qGray(colour);
    const int a = alpha ? qAlpha(colour) : 255;
    return static_cast<unsigned char>((grey * a + 255 * (255 - a)) / 255);
}

// For a PNG, an empty picture of the size and format the reader will produce, drawn into
// `memory`, so that Qt's PNG decoder fills it instead of allocating its own: it takes a
// picture of the right size and format as it is and writes every row or fails. Other
// decoders make no such promise, and a part one left untouched would show the last picture
// through; they get a null picture and allocate their own.
QImage picture_in(Kept_buffer& memory, QImageReader& reader) {
    if (reader.format() != "png")
        return {};
    const QSize size = reader.size();
    const QImage::Format format = reader.imageFormat();
    if (!size.isValid() || format == QImage::Format_Invalid)
        return {};
    const auto bits = static_cast<std::size_t>(QImage::toPixelFormat(format).bitsPerPixel());
    if (bits == 0)
        return {};
    const std::size_t line = (static_cast<std::size_t>(size.width()) * bits + 31) / 32 * 4;
    unsigned char* data = memory.at_least(line * static_cast<std::size_t>(size.height()));
    if (!data)
        return {};
    return QImage(data, size.width(), size.height(), static_cast<qsizetype>(line), format);
}

} // namespace

unsigned char* Kept_buffer::at_least(std::size_t size) {
    if (size > size_) {
        data_.reset(); // the old block goes first, so that the two never coexist
        size_ = 0;
        data_.reset(new (std::nothrow) unsigned char[size]);
        if (!data_)
            return nullptr;
        size_ = size;
    }
    return data_.get();
}

void Kept_buffer::release_over(std::size_t limit) {
    if (size_ > limit) {
        data_.reset();
        size_ = 0;
    }
}

Picture_reader::Picture_reader() = default;

Picture_reader::~Picture_reader() {
    if (jpeg_)
        tjDestroy(jpeg_);
}

void Picture_reader::release_large_buffers() {
    grey_.release_over(kept_limit);
    colour_.release_over(kept_limit);
}

std::optional<Grey_picture> Picture_reader::decode_grey(const QByteArray& bytes) {
    if (is_jpeg(bytes)) {
        if (std::optional<Grey_picture> grey = decode_jpeg_grey(bytes))
            return grey;
    }
    return decode_any_grey(bytes);
}

// JPEG straight to grey: only the luminance is decoded, at about half the cost of a colour
// decode followed by a grey conversion. Nothing when the data is not a JPEG libjpeg-turbo
// can read; the caller then tries the general decoder.
std::optional<Grey_picture> Picture_reader::decode_jpeg_grey(const QByteArray& bytes) {
    if (!jpeg_)
        jpeg_ = tjInitDecompress();
    if (!jpeg_)
        return std::nullopt;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto size = static_cast<unsigned long>(bytes.size());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(jpeg_, data, size, &width, &height, &subsampling, &colorspace) != 0)
        return std::nullopt;
    if (too_large(width, height))
        return std::nullopt;
    unsigned char* pixels =
        grey_.at_least(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    if (!pixels)
        return std::nullopt;
    // Every row is written or the call fails: a truncated file still yields all its rows,
    // the missing ones grey, and says so with a warning.
    if (tjDecompress2(jpeg_, data, size, pixels, width, width, height, TJPF_GRAY, 0) != 0 &&
        tjGetErrorCode(jpeg_) != TJERR_WARNING)
        return std::nullopt;
    return Grey_picture{width, height, pixels};
}

std::optional<Grey_picture> Picture_reader::decode_any_grey(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (size.isValid() && too_large(size.width(), size.height()))
        return std::nullopt;
    QImage image = picture_in(colour_, reader);
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    if (too_large(image.width(), image.height()))
        return std::nullopt;
    const int width = image.width(), height = image.height();
    unsigned char* pixels =
        grey_.at_least(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    if (!pixels)
        return std::nullopt;
    const auto row_out = [&](int y) { return pixels + static_cast<std::size_t>(y) * width; };

    if (image.format() == QImage::Format_Grayscale8) {
        // QImage pads each row to 4 bytes; zbar expects them packed.
        for (int y = 0; y < height; ++y)
            std::memcpy(row_out(y), image.constScanLine(y), static_cast<std::size_t>(width));
        return Grey_picture{width, height, pixels};
    }
    // Qt's own grey conversion goes through colour-space handling and costs about as much
    // as the decode; the colours are taken as Qt's 32-bit conversion would give them.
    const bool alpha = image.hasAlphaChannel();
    if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB)
        image = image.convertToFormat(QImage::Format_Indexed8);
    if (image.format() == QImage::Format_Indexed8) {
        // An index past the colour table reads as Qt reads it: transparent black.
        std::array<unsigned char, 256> grey_of{};
        const QList<QRgb> table = image.colorTable();
        for (int i = 0; i < 256; ++i)
            grey_of[static_cast<std::size_t>(i)] =
                grey_on_white(i < table.size() ? table[i] : 0, alpha);
        for (int y = 0; y < height; ++y) {
            const uchar* row = image.constScanLine(y);
            unsigned char* dst = row_out(y);
            for (int x = 0; x < width; ++x)
                dst[x] = grey_of[row[x]];
        }
        return Grey_picture{width, height, pixels};
    }
    const QImage::Format wanted = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    const QImage rgb = image.format() == wanted ? image : image.convertToFormat(wanted);
    if (rgb.isNull())
        return std::nullopt;
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        unsigned char* dst = row_out(y);
        for (int x = 0; x < width; ++x)
            dst[x] = grey_on_white(row[x], alpha);
    }
    return Grey_picture{width, height, pixels};
}

QList<QByteArray> scan_symbols(const Grey_picture& picture) {
    QList<QByteArray> out;
    if (picture.width <= 0 || picture.height <= 0 || !picture.pixels)
        return out;
    std::unique_ptr<zbar_image_scanner_t, Scanner_deleter> scanner(zbar_image_scanner_create());
    std::unique_ptr<zbar_image_t, Image_deleter> image(zbar_image_create());
    if (!scanner || !image)
        return out;
    zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image.get(), static_cast<unsigned>(picture.width),
                        static_cast<unsigned>(picture.height));
    // zbar only reads the data; no cleanup handler since the reader owns it.
    zbar_image_set_data(image.get(), picture.pixels,
                        static_cast<unsigned long>(picture.width) *
                            static_cast<unsigned long>(picture.height),
                        nullptr);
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
