#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

namespace lumotra::test {

// A progressive JPEG as libjpeg writes it through Qt: ten scans, each with its own Huffman
// tables.
QByteArray progressive_jpeg_bytes(const QImage& image, int quality = 85);

// One marker segment of a JPEG file. A scan's segment runs on over its entropy-coded data up
// to the next marker that is not a restart marker.
struct Jpeg_segment {
    unsigned char marker = 0;
    qsizetype at = 0;
    qsizetype size = 0;
};
QList<Jpeg_segment> jpeg_segments(const QByteArray& jpeg);

// The file cut in the middle of each Huffman table and scan header that comes after its first
// scan: where a server that stops leaves a progressive file that libjpeg warns about (the data
// ends early) and then fails on.
QList<QByteArray> cuts_inside_later_tables(const QByteArray& jpeg);

// The same file with its last scan (and the tables just before it) repeated `copies` times:
// each copy makes the decoder go over the whole picture again.
QByteArray with_repeated_last_scan(const QByteArray& jpeg, int copies);

// A flat grey picture of the given size, arithmetic-coded: a few hundred bytes however large.
QByteArray arithmetic_flat_jpeg(int width, int height);

// The picture as a CMYK JPEG in Adobe's inverted form, as Photoshop writes it.
QByteArray cmyk_jpeg_bytes(const QImage& image);

} // namespace lumotra::test
