#include "encodings.h"

#include "crafted_jpeg.h"
#include "picture_files.h"

#include <QPainter>
#include <csetjmp>
#include <cstdint>
#include <png.h>
#include <stdexcept>
#include <vector>

namespace lumotra::test {

namespace {

void append_le(QByteArray& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The picture's codes as coverage: the dark pixels are the code.
bool is_dark(QRgb pixel) {
    return qGray(pixel) < 128;
}

// One PNG row of the picture: samples as libpng takes them (16-bit ones most significant
// byte first, bits of a byte from the most significant down).
std::vector<unsigned char> png_row(const QImage& picture, int y, int bit_depth, int colour_type) {
    const int width = picture.width();
    const int channels = colour_type == 2 ? 3 : colour_type == 4 ? 2 : colour_type == 6 ? 4 : 1;
    const auto row_bytes = (static_cast<std::size_t>(width) * channels * bit_depth + 7) / 8;
    std::vector<unsigned char> row(row_bytes, 0);
    std::size_t bit = 0;
    const unsigned top = (1u << bit_depth) - 1;
    const auto put = [&](unsigned value) { // `value` in 0..255, scaled to the depth
        const unsigned sample = bit_depth == 16 ? value * 257 : value * top / 255;
        if (bit_depth == 16) {
            row[bit / 8] = static_cast<unsigned char>(sample >> 8);
            row[bit / 8 + 1] = static_cast<unsigned char>(sample & 0xFF);
        } else {
            row[bit / 8] |= static_cast<unsigned char>(sample << (8 - bit_depth - bit % 8));
        }
        bit += static_cast<std::size_t>(bit_depth);
    };
    for (int x = 0; x < width; ++x) {
        const QRgb pixel = picture.pixel(x, y);
        switch (colour_type) {
        case 0:
        case 3: // a grey palette: the index is the grey
            put(static_cast<unsigned>(qGray(pixel)));
            break;
        case 2:
            put(static_cast<unsigned>(qRed(pixel)));
            put(static_cast<unsigned>(qGreen(pixel)));
            put(static_cast<unsigned>(qBlue(pixel)));
            break;
        case 4: // black everywhere, opaque where the code is
            put(0);
            put(is_dark(pixel) ? 255 : 0);
            break;
        default:
            put(0);
            put(0);
            put(0);
            put(is_dark(pixel) ? 255 : 0);
            break;
        }
    }
    return row;
}

void append_to(png_structp png, png_bytep data, png_size_t size) {
    static_cast<QByteArray*>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// libpng reports errors by a long jump: nothing here has a destructor to skip.
bool write_png(QByteArray* out, png_bytepp rows, int width, int height, int bit_depth,
               int colour_type, bool interlaced, png_colorp palette, int palette_size) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, append_to, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 bit_depth, colour_type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (colour_type == 3)
        png_set_PLTE(png, info, palette, palette_size);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

QByteArray png_as(const QImage& picture, int bit_depth, int colour_type, bool interlaced) {
    std::vector<std::vector<unsigned char>> rows;
    std::vector<png_bytep> row_pointers;
    for (int y = 0; y < picture.height(); ++y)
        rows.push_back(png_row(picture, y, bit_depth, colour_type));
    for (auto& row : rows)
        row_pointers.push_back(row.data());
    const int palette_size = 1 << std::min(bit_depth, 8);
    std::vector<png_color> palette(static_cast<std::size_t>(palette_size));
    for (int i = 0; i < palette_size; ++i) {
        const auto grey = static_cast<png_byte>(i * 255 / (palette_size - 1));
        palette[static_cast<std::size_t>(i)] = {grey, grey, grey};
    }
    QByteArray out;
    if (!write_png(&out, row_pointers.data(), picture.width(), picture.height(), bit_depth,
                   colour_type, interlaced, palette.data(), palette_size))
        throw std::runtime_error("libpng could not write the picture");
    return out;
}

QByteArray bmp_as(const QImage& picture, int bits) {
    const int width = picture.width(), height = picture.height();
    const int colours = bits <= 8 ? 1 << bits : 0;
    const int stride = (width * bits + 31) / 32 * 4;
    const int offset = 14 + 40 + 4 * colours;
    QByteArray out("BM");
    append_le(out, static_cast<std::uint32_t>(offset + stride * height), 4);
    append_le(out, 0, 4);
    append_le(out, static_cast<std::uint32_t>(offset), 4);
    append_le(out, 40, 4);
    append_le(out, static_cast<std::uint32_t>(width), 4);
    append_le(out, static_cast<std::uint32_t>(height), 4); // rows from the bottom up
    append_le(out, 1, 2);
    append_le(out, static_cast<std::uint32_t>(bits), 2);
    append_le(out, 0, 4); // uncompressed; 16 bits are 5-5-5
    append_le(out, static_cast<std::uint32_t>(stride * height), 4);
    append_le(out, 2835, 4);
    append_le(out, 2835, 4);
    append_le(out, static_cast<std::uint32_t>(colours), 4);
    append_le(out, 0, 4);
    for (int i = 0; i < colours; ++i) {
        const auto grey = static_cast<std::uint32_t>(i * 255 / (colours - 1));
        append_le(out, grey | grey << 8 | grey << 16, 4);
    }
    for (int y = height - 1; y >= 0; --y) {
        QByteArray row(stride, '\0');
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = picture.pixel(x, y);
            const auto r = static_cast<unsigned>(qRed(pixel));
            const auto g = static_cast<unsigned>(qGreen(pixel));
            const auto b = static_cast<unsigned>(qBlue(pixel));
            if (bits <= 8) {
                const unsigned index = static_cast<unsigned>(qGray(pixel)) * (colours - 1) / 255;
                const int at = x * bits;
                row[at / 8] = static_cast<char>(static_cast<unsigned char>(row[at / 8]) |
                                                (index << (8 - bits - at % 8)));
            } else if (bits == 16) {
                const unsigned v = (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
                row[x * 2] = static_cast<char>(v & 0xFF);
                row[x * 2 + 1] = static_cast<char>(v >> 8);
            } else {
                const int at = x * (bits / 8);
                row[at] = static_cast<char>(b);
                row[at + 1] = static_cast<char>(g);
                row[at + 2] = static_cast<char>(r);
            }
        }
        out.append(row);
    }
    return out;
}

QImage centred_on_white(const QImage& code, QSize size) {
    QImage canvas(size, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter(&canvas).drawImage((size.width() - code.width()) / 2,
                                (size.height() - code.height()) / 2, code);
    return canvas;
}

QList<Encoding> every_encoding(const QImage& picture) {
    QList<Encoding> out;
    const struct {
        int colour_type;
        QList<int> depths;
        const char* name;
    } pngs[] = {{0, {1, 8, 16}, "grey"},
                {3, {1, 8}, "palette"},
                {2, {8, 16}, "rgb"},
                {4, {8, 16}, "grey and alpha"},
                {6, {8, 16}, "rgba"}};
    for (const auto& png : pngs) {
        for (const int depth : png.depths) {
            for (const bool interlaced : {false, true}) {
                out.append({QStringLiteral("png %1-bit %2%3")
                                .arg(depth)
                                .arg(QLatin1String(png.name))
                                .arg(interlaced ? QStringLiteral(", interlaced") : QString()),
                            png_as(picture, depth, png.colour_type, interlaced)});
            }
        }
    }
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    out.append({QStringLiteral("jpeg baseline"), jpeg_bytes(rgb)});
    out.append({QStringLiteral("jpeg progressive"), progressive_jpeg_bytes(rgb)});
    out.append(
        {QStringLiteral("jpeg grey"), jpeg_bytes(rgb.convertToFormat(QImage::Format_Grayscale8))});
    out.append({QStringLiteral("jpeg cmyk"), cmyk_jpeg_bytes(rgb)});
    out.append({QStringLiteral("gif"), gif_bytes(rgb)});
    for (const int bits : {1, 4, 8, 16, 24, 32})
        out.append({QStringLiteral("bmp %1-bit").arg(bits), bmp_as(rgb, bits)});
    out.append({QStringLiteral("webp lossy"), webp_bytes(rgb, 90)});
    out.append({QStringLiteral("webp lossless"), webp_bytes(rgb, 100)});
    QImage alpha(rgb.size(), QImage::Format_ARGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            alpha.setPixel(x, y,
                           is_dark(rgb.pixel(x, y)) ? qRgba(0, 0, 0, 255) : qRgba(0, 0, 0, 0));
    out.append({QStringLiteral("webp with alpha"), webp_bytes(alpha, 100)});
    return out;
}

} // namespace lumotra::test
