#include "picture_scan.h"

#include "grey_on_white.h"
#include "jpeg_grey.h"
#include "picture_bounds.h"
#include "picture_format.h"
#include "strip_conversion.h"
#include "webp_grey.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <zbar.h>

namespace lumotra {

// In C++ the zbar C interface lives in namespace zbar.
using namespace zbar;

namespace {

// The most any picture costs: a 16-bit RGBA PNG decoded (8 bytes a pixel), its 32-bit
// conversion (4) and the grey copy (1); other formats and JPEG's coefficients take less.
static_assert(picture_bounds::max_pixels * 13 <=
              static_cast<std::int64_t>(picture_bounds::max_memory));

// Qt's decoders allocate a 32-bit picture of their own for every format but PNG (which fills
// the kept buffer): nothing larger than the largest picture allowed.
constexpr int qt_allocation_limit_mb = static_cast<int>((picture_bounds::max_pixels * 4) >> 20);

struct Scanner_deleter {
    void operator()(zbar_image_scanner_t* s) const { zbar_image_scanner_destroy(s); }
};
struct Image_deleter {
    void operator()(zbar_image_t* i) const { zbar_image_destroy(i); }
};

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

Picture_reader::~Picture_reader() = default;

void Picture_reader::release_large_buffers() {
    grey_.release_over(kept_buffer_limit);
    colour_.release_over(kept_buffer_limit);
}

std::optional<Grey_picture> Picture_reader::decode_grey(const QByteArray& bytes) {
    const Picture_format format = picture_format_of(bytes);
    switch (format) {
    case Picture_format::none:
        return std::nullopt;
    case Picture_format::jpeg:
        // Never handed on to Qt's JPEG decoder, which knows no scan limit.
        return decode_jpeg_grey(bytes, grey_);
    case Picture_format::bmp:
        if (!is_whole_bmp(bytes))
            return std::nullopt;
        break;
    case Picture_format::webp:
        // Qt's WebP reader leaves an animation's canvas as the allocator handed it over.
        return decode_webp_grey(bytes, colour_, grey_);
    case Picture_format::png:
    case Picture_format::gif:
        break;
    }
    return decode_any_grey(bytes, format);
}

std::optional<Grey_picture> Picture_reader::decode_any_grey(const QByteArray& bytes,
                                                            Picture_format format) {
    static const bool limited = [] {
        QImageReader::setAllocationLimit(qt_allocation_limit_mb);
        return true;
    }();
    (void)limited;
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The format the bytes name, and no other: Qt does not probe for one of its own.
    QImageReader reader(&buffer, qt_format_name(format));
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    if (size.isValid() && !pixels_within_bounds(size.width(), size.height(), bytes.size()))
        return std::nullopt;
    QImage image = picture_in(colour_, reader);
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    // A GIF's frames may reach past the size its header gave.
    if (!pixels_within_bounds(image.width(), image.height(), bytes.size()))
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
    const QImage::Format wanted = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    const auto grey_rows = [&](const QImage& part, int first_row) {
        if (part.format() == QImage::Format_Indexed8) {
            // An index past the colour table reads as Qt reads it: transparent black.
            std::array<unsigned char, 256> grey_of{};
            const QList<QRgb> table = part.colorTable();
            for (int i = 0; i < 256; ++i)
                grey_of[static_cast<std::size_t>(i)] =
                    grey_on_white(i < table.size() ? table[i] : 0, alpha);
            for (int y = 0; y < part.height(); ++y) {
                const uchar* row = part.constScanLine(y);
                unsigned char* dst = row_out(first_row + y);
                for (int x = 0; x < width; ++x)
                    dst[x] = grey_of[row[x]];
            }
            return;
        }
        for (int y = 0; y < part.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(part.constScanLine(y));
            unsigned char* dst = row_out(first_row + y);
            for (int x = 0; x < width; ++x)
                dst[x] = grey_on_white(row[x], alpha);
        }
    };
    if (image.format() == QImage::Format_Indexed8 || image.format() == wanted) {
        grey_rows(image, 0);
        return Grey_picture{width, height, pixels};
    }
    const bool mono =
        image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB;
    if (!convert_in_strips(image, mono ? QImage::Format_Indexed8 : wanted, grey_rows))
        return std::nullopt;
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
