#include "picture_kinds.h"

#include "code_pictures.h"
#include "compression.h"
#include "crafted_jpeg.h"
#include "crafted_webp.h"

#include <QPainter>
#include <zlib.h>

namespace lumotra::test {

namespace {

void append_be32(QByteArray& out, quint32 v) {
    for (int shift : {24, 16, 8, 0})
        out.append(static_cast<char>((v >> shift) & 0xFF));
}

void append_le(QByteArray& out, quint32 v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void append_chunk(QByteArray& out, const char* type, const QByteArray& body) {
    append_be32(out, static_cast<quint32>(body.size()));
    const QByteArray typed = QByteArray(type, 4) + body;
    out.append(typed);
    append_be32(out, static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                                static_cast<uInt>(typed.size()))));
}

// Packs samples of `bits` bits each into bytes, the first sample in the highest bits.
class Sample_packer {
public:
    Sample_packer(QByteArray& out, int bits) : out_(out), bits_(bits) {}
    ~Sample_packer() {
        if (used_ > 0)
            out_.append(static_cast<char>(byte_ << (8 - used_)));
    }
    Sample_packer(const Sample_packer&) = delete;
    Sample_packer& operator=(const Sample_packer&) = delete;

    void put(unsigned sample) {
        if (bits_ >= 8) {
            for (int shift = bits_ - 8; shift >= 0; shift -= 8)
                out_.append(static_cast<char>((sample >> shift) & 0xFF));
            return;
        }
        byte_ = (byte_ << bits_) | sample;
        used_ += bits_;
        if (used_ == 8) {
            out_.append(static_cast<char>(byte_));
            byte_ = 0;
            used_ = 0;
        }
    }

private:
    QByteArray& out_;
    const int bits_;
    unsigned byte_ = 0;
    int used_ = 0;
};

// An 8-bit value in `bits` bits: the high bits, or the byte repeated for 16.
unsigned scaled(int v, int bits) {
    return bits == 16 ? static_cast<unsigned>(v * 257) : static_cast<unsigned>(v >> (8 - bits));
}

void put_png_pixel(Sample_packer& row, QRgb pixel, int bits, int colour_type) {
    switch (colour_type) {
    case 0: // grey
    case 3: // palette of greys, the index a grey level
        row.put(scaled(qGray(pixel), bits));
        break;
    case 2:
        for (int v : {qRed(pixel), qGreen(pixel), qBlue(pixel)})
            row.put(scaled(v, bits));
        break;
    case 4:
        row.put(scaled(qGray(pixel), bits));
        row.put(scaled(qAlpha(pixel), bits));
        break;
    default:
        for (int v : {qRed(pixel), qGreen(pixel), qBlue(pixel), qAlpha(pixel)})
            row.put(scaled(v, bits));
        break;
    }
}

// The Adam7 passes: first column and row, then the steps between them.
struct Pass {
    int x0, y0, dx, dy;
};
constexpr Pass adam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr Pass whole_picture = {0, 0, 1, 1};

// The filtered rows (filter 0) of one pass; nothing for a pass without pixels.
void append_pass(QByteArray& raw, const QImage& argb, const Pass& pass, int bits, int colour_type) {
    if (pass.x0 >= argb.width() || pass.y0 >= argb.height())
        return;
    for (int y = pass.y0; y < argb.height(); y += pass.dy) {
        raw.append('\0');
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        Sample_packer row(raw, bits);
        for (int x = pass.x0; x < argb.width(); x += pass.dx)
            put_png_pixel(row, line[x], bits, colour_type);
    }
}

// A white picture of `size`: a gradient to light grey across, the code in the middle, and
// with `alpha` a corner that fades out (the code itself stays opaque).
QImage canvas_with_code(QSize size, bool alpha) {
    QImage canvas(size, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    QLinearGradient light(0, 0, size.width(), size.height());
    light.setColorAt(0, Qt::white);
    light.setColorAt(1, QColor(210, 215, 225));
    QPainter painter(&canvas);
    painter.fillRect(canvas.rect(), light);
    if (alpha) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        QLinearGradient fade(0, 0, size.width() / 4, size.height() / 4);
        fade.setColorAt(0, QColor(255, 255, 255, 0));
        fade.setColorAt(1, QColor(255, 255, 255, 255));
        painter.fillRect(0, 0, size.width() / 4, size.height() / 4, fade);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    QImage code = group_qr("EveryKind");
    if (code.width() > size.width() || code.height() > size.height())
        code = code.scaled(size, Qt::KeepAspectRatio);
    painter.drawImage((size.width() - code.width()) / 2, (size.height() - code.height()) / 2, code);
    return canvas;
}

} // namespace

QByteArray png_in_layout(const QImage& image, int bit_depth, int colour_type, bool interlaced) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    append_be32(header, static_cast<quint32>(argb.width()));
    append_be32(header, static_cast<quint32>(argb.height()));
    header.append(static_cast<char>(bit_depth));
    header.append(static_cast<char>(colour_type));
    header.append(2, '\0');
    header.append(interlaced ? '\1' : '\0');
    append_chunk(out, "IHDR", header);
    if (colour_type == 3) {
        QByteArray palette;
        const int levels = 1 << bit_depth;
        for (int i = 0; i < levels; ++i)
            palette.append(3, static_cast<char>(i * 255 / (levels - 1)));
        append_chunk(out, "PLTE", palette);
    }
    QByteArray raw;
    if (interlaced) {
        for (const Pass& pass : adam7)
            append_pass(raw, argb, pass, bit_depth, colour_type);
    } else {
        append_pass(raw, argb, whole_picture, bit_depth, colour_type);
    }
    append_chunk(out, "IDAT", compress(raw, 15));
    append_chunk(out, "IEND", {});
    return out;
}

QByteArray bmp_in_depth(const QImage& image, int bits) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const int colours = bits <= 8 ? 1 << bits : 0;
    const int row_bytes = (rgb.width() * bits + 31) / 32 * 4;
    const int data_at = 14 + 40 + 4 * colours;
    const int data_size = row_bytes * rgb.height();
    QByteArray out("BM");
    append_le(out, static_cast<quint32>(data_at + data_size), 4);
    append_le(out, 0, 4);
    append_le(out, static_cast<quint32>(data_at), 4);
    append_le(out, 40, 4);
    append_le(out, static_cast<quint32>(rgb.width()), 4);
    append_le(out, static_cast<quint32>(rgb.height()), 4); // bottom-up
    append_le(out, 1, 2);
    append_le(out, static_cast<quint32>(bits), 2);
    append_le(out, 0, 4); // BI_RGB
    append_le(out, static_cast<quint32>(data_size), 4);
    append_le(out, 2835, 4);
    append_le(out, 2835, 4);
    append_le(out, static_cast<quint32>(colours), 4);
    append_le(out, 0, 4);
    for (int i = 0; i < colours; ++i) {
        out.append(3, static_cast<char>(i * 255 / (colours - 1)));
        out.append('\0');
    }
    for (int y = rgb.height() - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        QByteArray row;
        {
            Sample_packer packer(row, bits <= 8 ? bits : 8);
            for (int x = 0; x < rgb.width(); ++x) {
                const QRgb p = line[x];
                if (bits <= 8) {
                    packer.put(scaled(qGray(p), bits));
                } else if (bits == 16) {
                    const auto v = static_cast<unsigned>((qRed(p) >> 3) << 10 |
                                                         (qGreen(p) >> 3) << 5 | qBlue(p) >> 3);
                    packer.put(v & 0xFF);
                    packer.put(v >> 8);
                } else {
                    for (int v : {qBlue(p), qGreen(p), qRed(p)})
                        packer.put(static_cast<unsigned>(v));
                    if (bits == 32)
                        packer.put(0xFF);
                }
            }
        }
        row.append(row_bytes - row.size(), '\0');
        out.append(row);
    }
    return out;
}

QList<Picture_kind> pictures_of_every_kind(QSize size) {
    const QImage opaque = canvas_with_code(size, false);
    const QImage see_through = canvas_with_code(size, true);
    QList<Picture_kind> out;
    const auto add = [&](const QString& name, const QByteArray& bytes) {
        out.append({name, bytes});
    };
    struct Png_layout {
        const char* name;
        int colour_type;
        QList<int> depths;
    };
    const Png_layout layouts[] = {{"grey", 0, {1, 2, 4, 8, 16}},
                                  {"rgb", 2, {8, 16}},
                                  {"palette", 3, {1, 2, 4, 8}},
                                  {"grey+alpha", 4, {8, 16}},
                                  {"rgba", 6, {8, 16}}};
    for (const Png_layout& layout : layouts) {
        const QImage& source = layout.colour_type >= 4 ? see_through : opaque;
        for (int depth : layout.depths) {
            for (bool interlaced : {false, true}) {
                add(QStringLiteral("png %1 %2-bit%3")
                        .arg(QLatin1String(layout.name))
                        .arg(depth)
                        .arg(interlaced ? QStringLiteral(" interlaced") : QString()),
                    png_in_layout(source, depth, layout.colour_type, interlaced));
            }
        }
    }
    add(QStringLiteral("jpeg baseline"), jpeg_bytes(opaque));
    add(QStringLiteral("jpeg progressive"), progressive_jpeg_bytes(opaque));
    add(QStringLiteral("jpeg grey"), jpeg_bytes(opaque.convertToFormat(QImage::Format_Grayscale8)));
    add(QStringLiteral("jpeg cmyk"), cmyk_jpeg_bytes(opaque));
    add(QStringLiteral("gif"), gif_bytes(opaque));
    for (int bits : {1, 4, 8, 16, 24, 32})
        add(QStringLiteral("bmp %1-bit").arg(bits), bmp_in_depth(opaque, bits));
    add(QStringLiteral("webp lossy"), webp_bytes(opaque, 80));
    add(QStringLiteral("webp lossless"), webp_bytes(opaque, 100));
    add(QStringLiteral("webp lossy alpha"), webp_bytes(see_through, 80));
    add(QStringLiteral("webp lossless alpha"), webp_bytes(see_through, 100));
    add(QStringLiteral("webp animation"), animated_webp(size, see_through, 80, true));
    return out;
}

} // namespace lumotra::test
