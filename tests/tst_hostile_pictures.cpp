// Pictures a stranger could post: broken ones, ones in formats no forum picture comes in, and
// ones made to cost time or memory. Real pictures, real codes, real zbar, one reader for all,
// as a worker's borrowed reader goes from picture to picture.
#include "code_pictures.h"
#include "crafted_bmp.h"
#include "crafted_jpeg.h"
#include "crafted_webp.h"
#include "encodings.h"
#include "fill_readings.h"
#include "picture_scan.h"
#include "symbol_lists.h"

#include <QBuffer>
#include <QImageWriter>
#include <QMap>
#include <QPainter>
#include <QTest>
#include <algorithm>
#include <cstring>

using namespace lumotra;
using namespace lumotra::test;

namespace {

const QByteArray link_prefix = "https://weixin.qq.com/g/";
const QByteArray earlier_token = "EarlierEarlierEarlier_1";

// The picture every broken one is read after: same size as the broken ones, so that anything
// a decode leaves unwritten shows the earlier code.
QImage earlier_picture() {
    return forum_picture({group_qr(earlier_token)});
}

// Of the same size, holding a code that is no group invitation.
QImage plain_picture() {
    return forum_picture({qr_code("https://example.invalid/NotAGroupCodeAtAll")});
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        qFatal("cannot write %s: %s", format, qPrintable(writer.errorString()));
    return bytes;
}

QList<QByteArray> read_with(Picture_reader& reader, const QByteArray& bytes) {
    const std::optional<Grey_picture> grey = reader.decode_grey(bytes);
    return grey ? scanned(*grey) : QList<QByteArray>{};
}

bool holds_group_code(const QList<QByteArray>& symbols) {
    for (const QByteArray& s : symbols)
        if (s.contains(link_prefix))
            return true;
    return false;
}

// Every `step`th length of a JPEG, from where its first scan's data begins: a file cut in its
// header is no picture to any decoder.
QList<QByteArray> cuts(const QByteArray& jpeg, int step) {
    qsizetype from = 0;
    for (const Jpeg_segment& s : jpeg_segments(jpeg))
        if (s.marker == 0xDA) {
            from = s.at + 2 +
                   (static_cast<unsigned char>(jpeg[s.at + 2]) << 8 |
                    static_cast<unsigned char>(jpeg[s.at + 3]));
            break;
        }
    QList<QByteArray> out;
    for (qsizetype n = from; n < jpeg.size(); n += step)
        out.append(jpeg.left(n));
    return out;
}

// The file with `garbage` bytes put before its `nth` segment of `marker`, whose bytes from
// `from` on are replaced by `with`.
QByteArray spoilt(const QByteArray& jpeg, unsigned char marker, int nth, QByteArray garbage,
                  int from, const QByteArray& with) {
    int seen = 0;
    for (const Jpeg_segment& s : jpeg_segments(jpeg)) {
        if (s.marker != marker || seen++ != nth)
            continue;
        QByteArray segment = jpeg.mid(s.at, s.size);
        segment.replace(from, with.size(), with);
        return jpeg.left(s.at) + garbage + segment + jpeg.mid(s.at + s.size);
    }
    qFatal("no such segment");
}

// The file with its frame header given twice.
QByteArray two_frame_headers(const QByteArray& jpeg) {
    for (const Jpeg_segment& s : jpeg_segments(jpeg))
        if (s.marker == 0xC0 || s.marker == 0xC2)
            return jpeg.left(s.at + s.size) + jpeg.mid(s.at, s.size) + jpeg.mid(s.at + s.size);
    qFatal("no frame header");
}

// An uncompressed true-colour TGA, as image editors write it.
QByteArray tga_bytes(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888).rgbSwapped(); // BGR
    QByteArray out(18, '\0');
    out[2] = 2; // uncompressed true colour
    out[12] = static_cast<char>(rgb.width() & 0xFF);
    out[13] = static_cast<char>(rgb.width() >> 8);
    out[14] = static_cast<char>(rgb.height() & 0xFF);
    out[15] = static_cast<char>(rgb.height() >> 8);
    out[16] = 24;
    out[17] = 0x20; // top row first
    for (int y = 0; y < rgb.height(); ++y)
        out.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    out.append(8, '\0'); // the TGA 2.0 footer: no extension area, no developer area
    out.append("TRUEVISION-XFILE.", 18);
    return out;
}

// The code as SVG squares.
QByteArray svg_bytes(const QImage& code) {
    QByteArray out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                     QByteArray::number(code.width()) + "\" height=\"" +
                     QByteArray::number(code.height()) +
                     "\"><rect width=\"100%\" height=\"100%\" fill=\"white\"/>";
    for (int y = 0; y < code.height(); y += 5)
        for (int x = 0; x < code.width(); x += 5)
            if (qGray(code.pixel(x, y)) < 128)
                out += "<rect x=\"" + QByteArray::number(x) + "\" y=\"" + QByteArray::number(y) +
                       "\" width=\"5\" height=\"5\"/>";
    return out + "</svg>";
}

// A BMP of the picture whose pixel data is cut short, or said to be RLE-compressed.
QByteArray bmp_cut(const QImage& image) {
    QByteArray bmp = encoded(image.convertToFormat(QImage::Format_RGB32), "bmp");
    bmp.chop(bmp.size() / 3);
    return bmp;
}

// A 24-bit BMP of the picture with its rows stored top row first, as a negative height says.
QByteArray bmp_top_down(const QImage& image) {
    const QByteArray bmp = encoded(image.convertToFormat(QImage::Format_RGB32), "bmp");
    const qsizetype at = 54, stride = (image.width() * 3 + 3) / 4 * 4;
    QByteArray out = bmp.left(at);
    for (qsizetype y = image.height(); y-- > 0;)
        out += bmp.mid(at + y * stride, stride);
    const auto rows = static_cast<quint32>(-image.height());
    for (int i = 0; i < 4; ++i)
        out[22 + i] = static_cast<char>(rows >> (8 * i));
    return out;
}

// A 24-bit BMP of the picture with `gap` bytes between its headers and its rows, and with
// OS/2's 64-byte info header in place of Windows' 40-byte one: its offset says where the
// rows begin.
QByteArray bmp_with_gap(const QImage& image, int gap, bool os2_header = false) {
    QByteArray bmp = encoded(image.convertToFormat(QImage::Format_RGB32), "bmp");
    const int extra = os2_header ? 24 : 0;
    bmp.insert(54, QByteArray(gap + extra, '\x55'));
    const auto put = [&bmp](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            bmp[at + i] = static_cast<char>(v >> (8 * i));
    };
    put(2, static_cast<quint32>(bmp.size()));
    put(10, static_cast<quint32>(54 + extra + gap));
    if (os2_header)
        put(14, 64);
    return bmp;
}

QByteArray bmp_said_rle(const QImage& image) {
    QByteArray bmp = encoded(image.convertToFormat(QImage::Format_Indexed8), "bmp");
    bmp[30] = 1; // BI_RLE8
    return bmp;
}

// A GIF whose screen is far larger than its one small frame.
QByteArray gif_with_huge_screen() {
    QByteArray gif = gif_bytes(QImage(8, 8, QImage::Format_Grayscale8));
    for (int at : {6, 8}) { // logical screen width, height: 16000
        gif[at] = static_cast<char>(16000 & 0xFF);
        gif[at + 1] = static_cast<char>(16000 >> 8);
    }
    return gif;
}

// The picture's light background made transparent, losslessly at quality 100 and lossy
// below: the code stays on nothing.
QByteArray transparent_webp(const QImage& picture, int quality = 100) {
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if (qGray(row[x]) > 200)
                row[x] = qRgba(qRed(row[x]), qGreen(row[x]), qBlue(row[x]), x % 256);
    }
    return webp_bytes(out, quality);
}

// A white picture of the given size with a group code in its lower middle.
QImage code_on_white(int width, int height, const QByteArray& token) {
    QImage out(width, height, QImage::Format_RGB32);
    out.fill(Qt::white);
    const QImage code = group_qr(token);
    QPainter(&out).drawImage((width - code.width()) / 2, height - code.height() - 40, code);
    return out;
}

} // namespace

class Tst_hostile_pictures : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void broken_jpegs_never_read_as_the_last_picture_data();
    void broken_jpegs_never_read_as_the_last_picture();
    void only_forum_picture_formats_are_read_data();
    void only_forum_picture_formats_are_read();
    void costly_pictures_are_refused_data();
    void costly_pictures_are_refused();
    void real_pictures_read_data();
    void real_pictures_read();
    void still_webp_greys_as_qt_reads_it_data();
    void still_webp_greys_as_qt_reads_it();
    void every_pixel_comes_from_the_picture_data();
    void every_pixel_comes_from_the_picture();
    void cut_gifs_keep_the_rows_that_arrived_data();
    void cut_gifs_keep_the_rows_that_arrived();
};

void Tst_hostile_pictures::broken_jpegs_never_read_as_the_last_picture_data() {
    QTest::addColumn<QList<QByteArray>>("broken");
    const QByteArray progressive = progressive_jpeg_bytes(plain_picture());
    const QByteArray baseline = jpeg_bytes(plain_picture(), 85);
    QTest::newRow("progressive, cut at every 11th byte") << cuts(progressive, 11);
    QTest::newRow("baseline, cut at every 11th byte") << cuts(baseline, 11);
    QTest::newRow("progressive, cut inside each later table")
        << cuts_inside_later_tables(progressive);
    // libjpeg warns of the stray bytes, then fails on the table: a fatal error after a warning.
    const QByteArray bogus_counts(16, '\xFF');
    QTest::newRow("bogus Huffman table after stray bytes")
        << QList<QByteArray>{spoilt(progressive, 0xC4, 4, "\x00\x00", 5, bogus_counts),
                             spoilt(baseline, 0xC4, 1, "\x00\x00", 5, bogus_counts)};
    QTest::newRow("two frame headers")
        << QList<QByteArray>{two_frame_headers(progressive), two_frame_headers(baseline)};
    QTest::newRow("a scan given 200 times")
        << QList<QByteArray>{with_repeated_last_scan(progressive, 200)};
}

void Tst_hostile_pictures::broken_jpegs_never_read_as_the_last_picture() {
    QFETCH(QList<QByteArray>, broken);
    const QByteArray earlier = jpeg_bytes(earlier_picture(), 85);
    Picture_reader reader;
    QVERIFY(holds_group_code(read_with(reader, earlier)));
    int decoded = 0, refused = 0, showed_earlier = 0;
    for (const QByteArray& bytes : broken) {
        QVERIFY(reader.decode_grey(earlier).has_value()); // its rows fill the buffer
        const std::optional<Grey_picture> grey = reader.decode_grey(bytes);
        if (!grey) {
            ++refused;
            continue;
        }
        ++decoded;
        if (holds_group_code(scanned(*grey)))
            ++showed_earlier;
    }
    qInfo("%lld inputs: %d decoded, %d gave no picture, %d read as the earlier code",
          static_cast<long long>(broken.size()), decoded, refused, showed_earlier);
    QCOMPARE(showed_earlier, 0);
}

void Tst_hostile_pictures::only_forum_picture_formats_are_read_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("read");     // read as the picture it is; else no picture at all
    QTest::addColumn<bool>("qt_reads"); // the fixture is one Qt itself would read
    const QByteArray token = "FormatFormatFormat_1";
    const QImage picture = forum_picture({group_qr(token)});
    QTest::newRow("jpeg") << jpeg_bytes(picture) << true << true;
    QTest::newRow("progressive jpeg") << progressive_jpeg_bytes(picture) << true << true;
    QTest::newRow("grey jpeg") << jpeg_bytes(picture.convertToFormat(QImage::Format_Grayscale8))
                               << true << true;
    QTest::newRow("cmyk jpeg") << cmyk_jpeg_bytes(picture) << true << true;
    QTest::newRow("png") << png_bytes(picture) << true << true;
    QTest::newRow("gif") << gif_bytes(picture) << true << true;
    QTest::newRow("webp") << webp_bytes(picture) << true << true;
    QTest::newRow("bmp") << encoded(picture, "bmp") << true << true;
    QTest::newRow("bmp, palette") << encoded(picture.convertToFormat(QImage::Format_Indexed8),
                                             "bmp")
                                  << true << true;
    QTest::newRow("webp, lossless with alpha") << transparent_webp(picture) << true << true;
    const QSize canvas = picture.size() + QSize(60, 120);
    QTest::newRow("animated webp") << animated_webp(canvas, picture, 90, false) << true << true;
    QTest::newRow("animated webp, lossless, claiming alpha")
        << animated_webp(canvas, picture, 100, true) << true << true;
    QTest::newRow("bmp, rows top-down") << bmp_top_down(picture) << true << true;
    QTest::newRow("bmp, rows after a gap") << bmp_with_gap(picture, 100) << true << true;
    QTest::newRow("bmp, os/2 header of 64 bytes") << bmp_with_gap(picture, 0, true) << true << true;
    QTest::newRow("bmp cut short") << bmp_cut(picture) << false << true;
    QTest::newRow("bmp said to be RLE") << bmp_said_rle(picture) << false << false;
    for (const char* format : {"xpm", "xbm", "pbm", "pgm", "ppm", "ico", "tiff", "wbmp"})
        if (QImageWriter::supportedImageFormats().contains(format))
            QTest::newRow(format) << encoded(picture.convertToFormat(QImage::Format_RGB32), format)
                                  << false << true;
    QTest::newRow("tga") << tga_bytes(picture) << false << false;
    QTest::newRow("svg") << svg_bytes(picture) << false << false;
    QTest::newRow("text") << QByteArray(link_prefix + token) << false << false;
}

void Tst_hostile_pictures::only_forum_picture_formats_are_read() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, read);
    QFETCH(bool, qt_reads);
    const QList<QByteArray> want{link_prefix + "FormatFormatFormat_1"};
    if (qt_reads) {
        // Left to probe, Qt would read this one, code and all.
        const QImage qt = QImage::fromData(bytes);
        QVERIFY(!qt.isNull());
    }
    Picture_reader reader;
    const std::optional<Grey_picture> grey = reader.decode_grey(bytes);
    QCOMPARE(grey.has_value(), read);
    if (read)
        QCOMPARE(scanned(*grey), want);
}

void Tst_hostile_pictures::costly_pictures_are_refused_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("1-bit png, 30000 x 30000") << png_bomb(30000, 30000);
    QTest::newRow("16-bit rgba png, 7070 x 7070") << png_bomb(7070, 7070, 16, 6);
    QTest::newRow("arithmetic-coded jpeg, 7070 x 7070") << arithmetic_flat_jpeg(7070, 7070);
    QTest::newRow("progressive jpeg of 3000 scans, 4096 x 4096") << with_repeated_last_scan(
        progressive_jpeg_bytes(code_on_white(4096, 4096, "ScansScans_1")), 3000);
    QTest::newRow("lossless webp, 4000 x 4000 of white") << [] {
        QImage white(4000, 4000, QImage::Format_RGB32);
        white.fill(Qt::white);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "webp");
        writer.setQuality(100); // lossless
        writer.write(white);
        return bytes;
    }();
    QTest::newRow("gif screen of 16000 x 16000") << gif_with_huge_screen();
    QTest::newRow("jpeg of 4200 x 4100 with a code")
        << jpeg_bytes(code_on_white(4200, 4100, "LargeLargeLarge_1"));
}

void Tst_hostile_pictures::costly_pictures_are_refused() {
    QFETCH(QByteArray, bytes);
    Picture_reader reader;
    QVERIFY(!reader.decode_grey(bytes).has_value());
    // The reader reads a real picture afterwards.
    QCOMPARE(read_with(reader, jpeg_bytes(earlier_picture())),
             QList<QByteArray>{link_prefix + earlier_token});
}

void Tst_hostile_pictures::real_pictures_read_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("token"); // the code it holds, or empty
    QTest::newRow("forum jpeg, quality 75")
        << jpeg_bytes(forum_picture({group_qr("RealRealReal_75")}), 75)
        << QByteArray("RealRealReal_75");
    QTest::newRow("progressive jpeg with a code")
        << progressive_jpeg_bytes(forum_picture({group_qr("RealProgressive_1")}))
        << QByteArray("RealProgressive_1");
    QTest::newRow("phone photo, 4032 x 3024")
        << jpeg_bytes(noise_with_code(4032, 3024, group_qr("RealPhotoPhoto_1"), 40), 80)
        << QByteArray("RealPhotoPhoto_1");
    QTest::newRow("largest allowed, 4096 x 4096 jpeg")
        << jpeg_bytes(code_on_white(4096, 4096, "RealLargestLargest_1"), 90)
        << QByteArray("RealLargestLargest_1");
    QTest::newRow("long screenshot png, 1080 x 9000")
        << png_bytes(code_on_white(1080, 9000, "RealLongLong_1")) << QByteArray("RealLongLong_1");
    QTest::newRow("white jpeg, 4096 x 3000") << [] {
        QImage white(4096, 3000, QImage::Format_RGB32);
        white.fill(Qt::white);
        return jpeg_bytes(white, 75);
    }() << QByteArray();
    QTest::newRow("blank 1-bit png, 2048 x 2048") << png_bomb(2048, 2048) << QByteArray();
    QTest::newRow("1-bit png of a code")
        << png_bytes(group_qr("RealMonoMono_1").convertToFormat(QImage::Format_Mono))
        << QByteArray("RealMonoMono_1");
}

void Tst_hostile_pictures::real_pictures_read() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, token);
    Picture_reader reader;
    const std::optional<Grey_picture> grey = reader.decode_grey(bytes);
    QVERIFY(grey.has_value());
    const QList<QByteArray> want =
        token.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{link_prefix + token};
    QCOMPARE(scanned(*grey), want);
}

void Tst_hostile_pictures::still_webp_greys_as_qt_reads_it_data() {
    QTest::addColumn<QByteArray>("bytes");
    const QImage picture = noise_with_code(580, 400, group_qr("GreyGreyGrey_1"), 20);
    QTest::newRow("lossy") << webp_bytes(picture);
    QTest::newRow("lossless with alpha") << transparent_webp(picture);
    QTest::newRow("lossy with alpha") << transparent_webp(picture, 80);
}

// zbar sees the grey that Qt's own reader and the program's conversion gave before.
void Tst_hostile_pictures::still_webp_greys_as_qt_reads_it() {
    QFETCH(QByteArray, bytes);
    const QImage qt = QImage::fromData(bytes, "webp");
    QVERIFY(!qt.isNull());
    const QImage colours =
        qt.convertToFormat(qt.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    Picture_reader reader;
    const std::optional<Grey_picture> grey = reader.decode_grey(bytes);
    QVERIFY(grey.has_value());
    QCOMPARE(QSize(grey->width, grey->height), qt.size());
    int differing = 0;
    for (int y = 0; y < qt.height(); ++y)
        for (int x = 0; x < qt.width(); ++x) {
            const QRgb c = colours.pixel(x, y);
            const int a = qt.hasAlphaChannel() ? qAlpha(c) : 255;
            const int want = (qGray(c) * a + 255 * (255 - a)) / 255;
            if (grey->pixels[y * grey->width + x] != want)
                ++differing;
        }
    QCOMPARE(differing, 0);
}

// Every input of the tables above that a decoder takes, and the two pictures made to leave
// parts unwritten, each read after pictures of its own size in every format and under three
// heap fills: anything of the picture that no decoder wrote changes with them.
void Tst_hostile_pictures::every_pixel_comes_from_the_picture_data() {
    QTest::addColumn<QList<QByteArray>>("inputs");
    const QImage picture = forum_picture({group_qr("FillFillFill_1")});
    QTest::newRow("every format") << QList<QByteArray>{
        jpeg_bytes(picture),
        progressive_jpeg_bytes(picture),
        jpeg_bytes(picture.convertToFormat(QImage::Format_Grayscale8)),
        cmyk_jpeg_bytes(picture),
        png_bytes(picture),
        png_bytes(picture.convertToFormat(QImage::Format_Mono)),
        gif_bytes(picture),
        webp_bytes(picture),
        transparent_webp(picture),
        transparent_webp(picture, 80),
        animated_webp(picture.size() + QSize(60, 120), picture, 90, false),
        animated_webp(picture.size() + QSize(60, 120), picture, 100, true),
        encoded(picture, "bmp"),
        encoded(picture.convertToFormat(QImage::Format_Indexed8), "bmp"),
        bmp_cut(picture),
        bmp_said_rle(picture)};
    // Every depth and colour type, at a size that Qt's conversions split: grey from colours
    // a strip at a time.
    QList<QByteArray> encodings;
    for (const Encoding& encoding :
         every_encoding(centred_on_white(group_qr("FillFillFill_2"), QSize(1100, 1100))))
        encodings.append(encoding.bytes);
    QTest::newRow("every encoding, 1100 x 1100") << encodings;
    QTest::newRow("animated webp on a canvas it leaves to the decoder")
        << QList<QByteArray>{animated_webp_without_alpha(580, 265)};
    QTest::newRow("bmp whose offset lies before its colours")
        << QList<QByteArray>{bmp_with_offset_before_its_colours()};
    QTest::newRow("bmp whose indices run past its colours")
        << QList<QByteArray>{bmp_with_indices_past_its_colours()};
    const QByteArray progressive = progressive_jpeg_bytes(plain_picture());
    const QByteArray baseline = jpeg_bytes(plain_picture(), 85);
    QTest::newRow("jpegs cut short") << cuts(progressive, 97) + cuts(baseline, 97);
    QTest::newRow("progressive jpeg cut inside each later table")
        << cuts_inside_later_tables(progressive);
    QTest::newRow("gif screen far larger than its frame") << QList<QByteArray>{[] {
        QByteArray gif = gif_bytes(QImage(8, 8, QImage::Format_Grayscale8));
        gif[6] = static_cast<char>(200); // a 200 x 200 screen around an 8 x 8 frame
        gif[8] = static_cast<char>(200);
        return gif;
    }()};
}

void Tst_hostile_pictures::every_pixel_comes_from_the_picture() {
    QFETCH(QList<QByteArray>, inputs);
    const QImage earlier = forum_picture({group_qr(earlier_token)});
    QMap<std::pair<int, int>, QList<QByteArray>> earlier_by_size;
    bool fills = false;
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        const QSize size = claimed_size(inputs[i], QSize(580, 580), QSize(2048, 2048));
        const std::pair<int, int> key(size.width(), size.height());
        if (!earlier_by_size.contains(key))
            earlier_by_size.insert(key, in_every_format(earlier, size));
        const std::optional<QString> differ =
            readings_differ(inputs[i], earlier_by_size.value(key), &fills);
        if (differ)
            QFAIL(qPrintable(QStringLiteral("input %1: %2").arg(i).arg(*differ)));
    }
    qInfo("%lld inputs, each read after %d earlier pictures%s",
          static_cast<long long>(inputs.size()), 5,
          fills ? " under each of 3 heap fills" : " (no heap fill can be set here)");
}

void Tst_hostile_pictures::cut_gifs_keep_the_rows_that_arrived_data() {
    QTest::addColumn<int>("dropped"); // bytes cut off the end
    QTest::newRow("its trailer") << 1;
    QTest::newRow("its trailer and the end of its blocks") << 2;
    QTest::newRow("up to the last byte of its data") << 3;
    QTest::newRow("inside an earlier data block") << 300;
}

void Tst_hostile_pictures::cut_gifs_keep_the_rows_that_arrived() {
    QFETCH(int, dropped);
    // Narrow, each row a grey of its own and none white: one of the writer's data blocks
    // (255 bytes, 9 bits a pixel) holds 14 rows.
    QImage picture(16, 240, QImage::Format_Grayscale8);
    for (int y = 0; y < picture.height(); ++y)
        std::memset(picture.scanLine(y), 20 + y * 7 % 200, static_cast<std::size_t>(16));
    QByteArray gif = gif_bytes(picture);
    gif.chop(dropped);
    Picture_reader reader;
    const std::optional<Grey_picture> grey = reader.decode_grey(gif);
    QVERIFY(grey.has_value());
    QCOMPARE(QSize(grey->width, grey->height), picture.size());
    const auto row = [&](int y) { return grey->pixels + static_cast<std::ptrdiff_t>(y) * 16; };
    int kept = 0;
    while (kept < picture.height() && std::memcmp(row(kept), picture.constScanLine(kept), 16) == 0)
        ++kept;
    for (int y = kept; y < picture.height(); ++y)
        for (int x = 0; x < 16; ++x)
            QCOMPARE(int(row(y)[x]), 255); // what never arrived is white paper
    // Each byte of data lost takes at most the row it holds a part of.
    const int lost = std::max(0, dropped - 2), bytes_a_row = 16 * 9 / 8;
    const int at_least = picture.height() - (lost ? lost / bytes_a_row + 2 : 0);
    qInfo("%d of %d rows kept, at least %d wanted", kept, picture.height(), at_least);
    QVERIFY(kept >= at_least);
}

QTEST_MAIN(Tst_hostile_pictures)
#include "tst_hostile_pictures.moc"
