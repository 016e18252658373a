#include "crafted_jpeg.h"

#include <QBuffer>
#include <QImageWriter>
#include <cstdio> // jpeglib.h wants FILE
#include <jpeglib.h>
#include <stdexcept>
#include <vector>

namespace lumotra::test {

namespace {

// Compresses rows that `row` fills, `components` bytes a pixel, with libjpeg's defaults.
template <typename Fill>
QByteArray compressed(int width, int height, J_COLOR_SPACE space, int components, bool arithmetic,
                      Fill row) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    info.arith_code = arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> line(static_cast<std::size_t>(width) * components);
    while (info.next_scanline < info.image_height) {
        row(static_cast<int>(info.next_scanline), line.data());
        JSAMPROW rows[] = {line.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray bytes(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
    std::free(out);
    return bytes;
}

} // namespace

QByteArray progressive_jpeg_bytes(const QImage& image, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(true);
    if (!writer.write(image))
        throw std::runtime_error("could not write a progressive JPEG");
    return bytes;
}

QList<Jpeg_segment> jpeg_segments(const QByteArray& jpeg) {
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(jpeg[i]); };
    QList<Jpeg_segment> out;
    qsizetype at = 2; // after SOI
    while (at + 4 <= jpeg.size() && byte(at) == 0xFF) {
        const unsigned char marker = byte(at + 1);
        if (marker == 0xD9) {
            out.append({marker, at, 2});
            break;
        }
        qsizetype end = at + 2 + (byte(at + 2) << 8 | byte(at + 3));
        if (marker == 0xDA) { // the entropy-coded data follows
            while (end + 1 < jpeg.size() && !(byte(end) == 0xFF && byte(end + 1) != 0 &&
                                              (byte(end + 1) < 0xD0 || byte(end + 1) > 0xD7)))
                ++end;
        }
        out.append({marker, at, end - at});
        at = end;
    }
    return out;
}

QList<QByteArray> cuts_inside_later_tables(const QByteArray& jpeg) {
    QList<QByteArray> out;
    bool after_first_scan = false;
    for (const Jpeg_segment& s : jpeg_segments(jpeg)) {
        if (after_first_scan && (s.marker == 0xC4 || s.marker == 0xDA)) {
            const qsizetype header = 2 + (static_cast<unsigned char>(jpeg[s.at + 2]) << 8 |
                                          static_cast<unsigned char>(jpeg[s.at + 3]));
            out.append(jpeg.left(s.at + header / 2 + 2));
        }
        after_first_scan = after_first_scan || s.marker == 0xDA;
    }
    return out;
}

QByteArray with_repeated_last_scan(const QByteArray& jpeg, int copies) {
    const QList<Jpeg_segment> segments = jpeg_segments(jpeg);
    qsizetype last = -1;
    for (qsizetype i = 0; i < segments.size(); ++i)
        if (segments[i].marker == 0xDA)
            last = i;
    if (last < 0)
        throw std::runtime_error("no scan");
    qsizetype first = last;
    while (first > 0 && segments[first - 1].marker == 0xC4)
        --first; // the tables the scan was coded with
    const qsizetype from = segments[first].at;
    const qsizetype to = segments[last].at + segments[last].size;
    const QByteArray scan = jpeg.mid(from, to - from);
    QByteArray out = jpeg.left(to);
    for (int i = 0; i < copies; ++i)
        out.append(scan);
    out.append(jpeg.mid(to));
    return out;
}

QByteArray arithmetic_flat_jpeg(int width, int height) {
    return compressed(width, height, JCS_GRAYSCALE, 1, true,
                      [&](int, unsigned char* line) { std::fill_n(line, width, 128); });
}

QByteArray cmyk_jpeg_bytes(const QImage& image) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    // Inverted CMYK with full C, M and Y: Qt reads the grey back from K alone.
    return compressed(grey.width(), grey.height(), JCS_CMYK, 4, false,
                      [&](int y, unsigned char* line) {
                          const uchar* in = grey.constScanLine(y);
                          for (int x = 0; x < grey.width(); ++x) {
                              unsigned char* p = line + 4 * x;
                              p[0] = p[1] = p[2] = 255;
                              p[3] = in[x];
                          }
                      });
}

} // namespace lumotra::test
