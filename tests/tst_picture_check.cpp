// The picture check with real pictures, real QR and bar codes, real zbar and a loopback
// picture server.
#include "code_pictures.h"
#include "crafted_bmp.h"
#include "crafted_jpeg.h"
#include "crafted_webp.h"
#include "http_client.h"
#include "loopback_site.h"
#include "picture_check.h"
#include "picture_readers.h"
#include "picture_scan.h"
#include "platform/file_ops.h"
#include "random_digits.h"
#include "recording_log.h"
#include "safe_save.h"
#include "site_pages.h"
#include "stale_partials.h"
#include "symbol_lists.h"
#include "test_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif
#include <atomic>
#include <thread>

using namespace lumotra;
using namespace lumotra::test;

namespace {

const QDate today(2026, 12, 16);
const QString folder_date = QStringLiteral("2026-12-16");
const QString tail = QStringLiteral("2026-12-3"); // as the site may write it

// Light pixels become fully transparent black, as in a PNG cut out of its background.
QImage transparent_background(const QImage& picture) {
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            if (qGray(out.pixel(x, y)) > 128)
                out.setPixel(x, y, qRgba(0, 0, 0, 0));
    return out;
}

// A white picture with `code` drawn in its lower half.
QImage code_at_bottom(const QImage& code, int width, int height) {
    QImage out(width, height, QImage::Format_RGB32);
    out.fill(Qt::white);
    if (!code.isNull())
        QPainter(&out).drawImage((width - code.width()) / 2, height - code.height() - 20, code);
    return out;
}

// The same picture with a palette of its own colours, the light ones transparent black where
// `clear` (as tools that cut out a background store them).
QImage with_palette(const QImage& picture, bool clear) {
    QImage out = picture.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    if (clear) {
        QList<QRgb> table = out.colorTable();
        for (QRgb& c : table)
            if (qGray(c) > 128)
                c = qRgba(0, 0, 0, 0);
        out.setColorTable(table);
    }
    return out;
}

} // namespace

class Tst_picture_check : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { http_global_init(); }
    void pictures_data();
    void pictures();
    void odd_widths_scan_straight();
    void one_reader_reads_each_picture_afresh_data();
    void one_reader_reads_each_picture_afresh();
    void palette_pictures_grey_as_qt_converts_data();
    void palette_pictures_grey_as_qt_converts();
    void borrowed_readers_are_kept_within_bounds();
    void read_symbols_data();
    void read_symbols();
    void pass_goes_on_after_failed_pictures();
    void broken_pictures_after_a_code_picture_are_not_saved_data();
    void broken_pictures_after_a_code_picture_are_not_saved();
    void concurrent_saves_into_a_new_folder();
    void threads_make_one_new_folder_at_once();
    void existing_output_folder_is_used();
    void random_digits_are_not_shared();
    void stale_partials_are_removed();
    void start_touches_only_its_own_partials();
    void start_never_follows_a_folder_link();
    void replace_while_a_viewer_reads_data();
    void replace_while_a_viewer_reads();
    void unicode_working_folder();
};

void Tst_picture_check::pictures_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("group_logs"); // "下载到微信二维码" lines; -1: the picture fails
    const QByteArray two_groups =
        jpeg_bytes(forum_picture({group_qr("AbCdEfGhIjKlMnOp_1"), group_qr("QrStUvWxYz012345-2")}));
    QTest::newRow("two group codes") << two_groups << 2;
    QTest::newRow("prefix after other text")
        << jpeg_bytes(
               forum_picture({qr_code("扫码加群 https://weixin.qq.com/g/Tok_en-1234567890")}))
        << 1;
    QTest::newRow("prefix in other case")
        << jpeg_bytes(forum_picture({qr_code("HTTPS://WEIXIN.QQ.COM/g/AbCdEfGhIjKlMnOp")})) << 0;
    QTest::newRow("other codes only")
        << jpeg_bytes(forum_picture({qr_code("https://u.wechat.com/AbCdEf"),
                                     qr_code("http://weixin.qq.com/r/AbCdEf"),
                                     ean13_code(QStringLiteral("690123456789"))}))
        << 0;
    QTest::newRow("png, code on a transparent background")
        << png_bytes(transparent_background(forum_picture({group_qr("ClearClearClear_1")}))) << 1;
    QTest::newRow("png with a group code")
        << png_bytes(forum_picture({group_qr("PngPngPngPngPng1")})) << 1;
    QTest::newRow("code claiming utf-8 with other bytes")
        << jpeg_bytes(
               forum_picture({qr_code_claiming_utf8("https://weixin.qq.com/g/\xC3\x28\xFF")}))
        << 0;
    QTest::newRow("html error page") << QByteArray("<html><body>404 Not Found</body></html>") << -1;
    QTest::newRow("empty body") << QByteArray() << -1;
}

void Tst_picture_check::pictures() {
    QFETCH(QByteArray, body);
    QFETCH(int, group_logs);
    Loopback_site site;
    const Context ctx = site.context(today);
    auto log = std::make_shared<Recording_log>();
    const QString sign = picture_sign(QStringLiteral("row"));
    site.add_picture(sign, body);

    const QString block =
        QStringLiteral("看图加群<br>") + picture_markup(site.pictures().base(), sign);
    Page_reader reader;
    picture_pass(ctx, reader, Text_view::checked(block), tail, folder_date, log);

    const QString address = picture_address(site.pictures().base(), sign);
    QCOMPARE(log->lines().first(), address);
    const QStringList files = files_in(QDir::currentPath());
    if (group_logs <= 0) {
        // No picture kept, no folder made, no temporary file left.
        QCOMPARE(log->lines(), QStringList{address});
        QVERIFY2(files.isEmpty(), qPrintable(files.join(QLatin1Char(','))));
        QVERIFY(!QDir(QStringLiteral("img_ewm")).exists());
        return;
    }
    QCOMPARE(files.size(), 1);
    const QString saved = files.first();
    const QRegularExpression name(QStringLiteral("^img_ewm/2026-12-16/2026-12-3-[0-9]{16}\\.jpg$"));
    QVERIFY2(name.match(saved).hasMatch(), qPrintable(saved));
    QCOMPARE(read_file(saved), body);
    const QString found = group_code_found + saved.section(QLatin1Char('/'), -1);
    QCOMPARE(log->count(found), group_logs);
}

void Tst_picture_check::odd_widths_scan_straight() {
    // Grey rows are padded to 4 bytes in QImage; widths that are no multiple of 4 must still scan.
    for (int pad : {0, 1, 2, 3}) {
        const QImage code = group_qr("OddWidthOddWidth");
        QImage canvas(code.width() + pad + 20, code.height() + 20, QImage::Format_RGB32);
        canvas.fill(Qt::white);
        for (int y = 0; y < code.height(); ++y)
            for (int x = 0; x < code.width(); ++x)
                canvas.setPixel(x + 10, y + 10, code.pixel(x, y));
        Picture_reader reader;
        const std::optional<Grey_picture> grey = reader.decode_grey(png_bytes(canvas));
        QVERIFY(grey.has_value());
        QCOMPARE(grey->width, canvas.width());
        const QList<QByteArray> symbols = scanned(*grey);
        QCOMPARE(symbols, QList<QByteArray>{"https://weixin.qq.com/g/OddWidthOddWidth"});
    }
}

void Tst_picture_check::one_reader_reads_each_picture_afresh_data() {
    // One reader takes the pictures in the given order, as a worker's borrowed reader does:
    // a picture smaller than the last, or of the same size, lands in the buffers the last one
    // filled, and none of that may show through.
    QTest::addColumn<QList<QByteArray>>("pictures");
    QTest::addColumn<QList<QByteArray>>("texts"); // the one text each holds, or empty
    const QByteArray link = "https://weixin.qq.com/g/";
    const QImage big_code = code_at_bottom(group_qr("BigBigBigBigBig_1"), 900, 1400);
    const QImage blank = code_at_bottom({}, 900, 1400);
    QByteArray cut = jpeg_bytes(blank);
    cut.truncate(cut.size() / 3); // the rows at the bottom never arrive
    const QImage small_code = code_at_bottom(group_qr("SmallSmallSmal_2"), 400, 500);
    QTest::newRow("jpeg, then a truncated one of the same size")
        << QList<QByteArray>{jpeg_bytes(big_code), cut}
        << QList<QByteArray>{link + "BigBigBigBigBig_1", {}};
    QTest::newRow("jpeg, then png, then a smaller jpeg without a code")
        << QList<QByteArray>{jpeg_bytes(big_code), png_bytes(blank),
                             jpeg_bytes(code_at_bottom({}, 400, 500))}
        << QList<QByteArray>{link + "BigBigBigBigBig_1", {}, {}};
    QTest::newRow("png with a code, then one of the same size without")
        << QList<QByteArray>{png_bytes(big_code), png_bytes(blank)}
        << QList<QByteArray>{link + "BigBigBigBigBig_1", {}};
    QTest::newRow("small, then ever larger, through every kind of png")
        << QList<QByteArray>{png_bytes(small_code),
                             png_bytes(with_palette(big_code, true)),
                             png_bytes(with_palette(blank, false)),
                             png_bytes(big_code.convertToFormat(QImage::Format_Mono)),
                             png_bytes(big_code.convertToFormat(QImage::Format_Grayscale8)),
                             png_bytes(code_at_bottom({}, 1200, 1600)),
                             jpeg_bytes(small_code)}
        << QList<QByteArray>{link + "SmallSmallSmal_2",  link + "BigBigBigBigBig_1", {},
                             link + "BigBigBigBigBig_1", link + "BigBigBigBigBig_1", {},
                             link + "SmallSmallSmal_2"};
}

void Tst_picture_check::one_reader_reads_each_picture_afresh() {
    QFETCH(QList<QByteArray>, pictures);
    QFETCH(QList<QByteArray>, texts);
    Picture_reader reader;
    for (qsizetype i = 0; i < pictures.size(); ++i) {
        const std::optional<Grey_picture> grey = reader.decode_grey(pictures[i]);
        QVERIFY2(grey.has_value(), qPrintable(QString::number(i)));
        const QList<QByteArray> want = texts[i].isEmpty() ? QList<QByteArray>{} : QList{texts[i]};
        QCOMPARE(scanned(*grey), want);
    }
}

void Tst_picture_check::palette_pictures_grey_as_qt_converts_data() {
    QTest::addColumn<QImage>("picture");
    const QImage code = code_at_bottom(group_qr("PalettePalette_1"), 301, 410);
    QTest::newRow("palette") << with_palette(code, false);
    QTest::newRow("palette with transparent entries") << with_palette(code, true);
    QTest::newRow("one bit") << code.convertToFormat(QImage::Format_Mono);
    QTest::newRow("one bit, white transparent") << [&] {
        QImage mono = code.convertToFormat(QImage::Format_Mono);
        mono.setColor(mono.pixelIndex(0, 0), qRgba(0, 0, 0, 0));
        return mono;
    }();
}

void Tst_picture_check::palette_pictures_grey_as_qt_converts() {
    // The reader greys palette pictures from their table; Qt's own 32-bit conversion, with
    // transparency over white paper, is the reference.
    QFETCH(QImage, picture);
    const QByteArray bytes = png_bytes(picture);
    const QImage decoded = QImage::fromData(bytes);
    QVERIFY(!decoded.isNull());
    const QImage argb = decoded.convertToFormat(QImage::Format_ARGB32);
    Picture_reader reader;
    const std::optional<Grey_picture> grey = reader.decode_grey(bytes);
    QVERIFY(grey.has_value());
    QCOMPARE(grey->width, argb.width());
    QCOMPARE(grey->height, argb.height());
    const bool alpha = decoded.hasAlphaChannel();
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb c = argb.pixel(x, y);
            const int a = alpha ? qAlpha(c) : 255;
            const int want = (qGray(c) * a + 255 * (255 - a)) / 255;
            const int got = grey->pixels[static_cast<size_t>(y) * grey->width + x];
            if (got != want)
                QFAIL(qPrintable(
                    QStringLiteral("(%1,%2): %3, not %4").arg(x).arg(y).arg(got).arg(want)));
        }
}

void Tst_picture_check::borrowed_readers_are_kept_within_bounds() {
    Picture_readers readers;
    const QImage picture = forum_picture({group_qr("KeptKeptKeptKep_1")});
    const QByteArray forum = jpeg_bytes(picture);
    const auto forum_size = static_cast<size_t>(picture.width()) * picture.height();
    const Picture_reader* first = nullptr;
    {
        const Picture_readers::Loan reader(readers);
        QVERIFY(reader->decode_grey(forum).has_value());
        first = &*reader;
    }
    {
        // The same reader comes back with what it had grown to.
        const Picture_readers::Loan reader(readers);
        QCOMPARE(&*reader, first);
        QVERIFY(reader->kept_bytes() >= forum_size);
        // Two at once: a second reader is made, and both are kept afterwards.
        const Picture_readers::Loan other(readers);
        QVERIFY(&*other != first);
        // A huge picture's buffers are given back when the loan ends.
        const std::optional<Grey_picture> huge = other->decode_grey(
            jpeg_bytes(code_at_bottom(group_qr("HugeHugeHugeHug_1"), 4000, 3000)));
        QVERIFY(huge.has_value());
        QCOMPARE(scanned(*huge), QList<QByteArray>{"https://weixin.qq.com/g/HugeHugeHugeHug_1"});
    }
    QCOMPARE(readers.idle(), size_t{2});
    const Picture_readers::Loan a(readers);
    const Picture_readers::Loan b(readers);
    QVERIFY(a->kept_bytes() <= 8u << 20);
    QVERIFY(b->kept_bytes() <= 8u << 20);
    QVERIFY(a->kept_bytes() + b->kept_bytes() >= forum_size);
}

void Tst_picture_check::read_symbols_data() {
    QTest::addColumn<QList<QByteArray>>("symbols");
    QTest::addColumn<int>("group_codes");
    QTest::addColumn<bool>("stopped");
    const QByteArray group = "https://weixin.qq.com/g/AbCdEfGhIjKlMnOp";
    const QByteArray bad = "https://weixin.qq.com/g/\xFF\xFE";
    QTest::newRow("none") << QList<QByteArray>{} << 0 << false;
    QTest::newRow("two groups") << QList<QByteArray>{group, group} << 2 << false;
    QTest::newRow("product code and group")
        << QList<QByteArray>{"6901234567892", group} << 1 << false;
    QTest::newRow("invalid stops the rest") << QList<QByteArray>{group, bad, group} << 1 << true;
    QTest::newRow("invalid first") << QList<QByteArray>{bad, group} << 0 << true;
    QTest::newRow("other case") << QList<QByteArray>{"https://WEIXIN.qq.com/g/x"} << 0 << false;
}

void Tst_picture_check::read_symbols() {
    QFETCH(QList<QByteArray>, symbols);
    QFETCH(int, group_codes);
    QFETCH(bool, stopped);
    const Symbol_reading r =
        lumotra::read_symbols(strings(symbols), QStringLiteral("https://weixin.qq.com/g/"));
    QCOMPARE(r.group_codes, group_codes);
    QCOMPARE(r.stopped_on_invalid, stopped);
}

void Tst_picture_check::pass_goes_on_after_failed_pictures() {
    Loopback_site site;
    const Context ctx = site.context(today);
    auto log = std::make_shared<Recording_log>();
    const QString missing = picture_sign(QStringLiteral("missing"));
    const QString good = picture_sign(QStringLiteral("good"));
    site.add_picture(good, jpeg_bytes(forum_picture({group_qr("GoodGoodGoodGood")})));
    const QString block = picture_markup(site.pictures().base(), missing) +
                          picture_markup(site.pictures().base(), good) +
                          picture_markup(site.pictures().base(), good);
    Page_reader reader;
    picture_pass(ctx, reader, Text_view::checked(block), tail, folder_date, log);

    // The same picture found twice is saved twice, under two names.
    const QStringList files = files_in(QDir::currentPath());
    QCOMPARE(files.size(), 2);
    QVERIFY(files[0] != files[1]);
    QCOMPARE(log->lines().size(), 5); // three addresses, two finds
    QCOMPARE(log->lines()[0], picture_address(site.pictures().base(), missing));
}

void Tst_picture_check::broken_pictures_after_a_code_picture_are_not_saved_data() {
    QTest::addColumn<QByteArray>("code_picture");
    QTest::addColumn<QList<QByteArray>>("broken");
    // Cut short where the decoder warns and then fails.
    QTest::newRow("progressive jpegs cut inside a later table, after a jpeg code")
        << jpeg_bytes(forum_picture({group_qr("CodeBeforeBrokenOnes_1")}))
        << cuts_inside_later_tables(progressive_jpeg_bytes(
               forum_picture({qr_code("https://example.invalid/NotAGroupCodeAtAll_")})));
    // A canvas the decoder must clear, of the code picture's size.
    const QImage webp_code = forum_picture({group_qr("CodeBeforeBlankCanvas_1")});
    const QByteArray blank_canvas =
        animated_webp_without_alpha(webp_code.width(), webp_code.height());
    QTest::newRow("animated webp on a canvas left to the decoder, after a webp code")
        << webp_bytes(webp_code) << QList<QByteArray>(8, blank_canvas);
    // Rows a decoder would leave unwritten at the top, where the code stands.
    QImage bmp_code(96, 240, QImage::Format_RGB32);
    bmp_code.fill(Qt::white);
    QPainter(&bmp_code).drawImage(4, 4, qr_code("https://weixin.qq.com/g/CodeBeforeShortBmp_1", 2));
    const QByteArray short_bmp = bmp_with_offset_before_its_colours(96, 240);
    QTest::newRow("bmp whose offset lies before its colours, after a bmp code")
        << encoded_as(bmp_code.convertToFormat(QImage::Format_Mono), "bmp")
        << QList<QByteArray>(8, short_bmp);
}

void Tst_picture_check::broken_pictures_after_a_code_picture_are_not_saved() {
    // Each time a code picture, then one of the same size that leaves the decoder a part to
    // write that its bytes do not, read by the reader the code picture left its rows in.
    QFETCH(QByteArray, code_picture);
    QFETCH(QList<QByteArray>, broken);
    Loopback_site site;
    const Context ctx = site.context(today);
    auto log = std::make_shared<Recording_log>();
    const QString code = picture_sign(QStringLiteral("code"));
    site.add_picture(code, code_picture);
    QVERIFY(!broken.isEmpty());
    QString block;
    for (qsizetype i = 0; i < broken.size(); ++i) {
        const QString sign = picture_sign(QStringLiteral("broken%1").arg(i));
        site.add_picture(sign, broken[i]);
        block += picture_markup(site.pictures().base(), code) +
                 picture_markup(site.pictures().base(), sign);
    }
    Page_reader reader;
    picture_pass(ctx, reader, Text_view::checked(block), tail, folder_date, log);

    // Only the code pictures are kept.
    const QStringList files = files_in(QDir::currentPath());
    QCOMPARE(files.size(), broken.size());
    for (const QString& file : files)
        QCOMPARE(read_file(file), code_picture);
    QCOMPARE(log->lines().filter(group_code_found).size(), broken.size());
}

void Tst_picture_check::threads_make_one_new_folder_at_once() {
    // The first pictures of a day make its folder, and its parent on the first run, at the
    // same moment: none of them may fail for it. Many rounds, as the race is narrow.
    constexpr int rounds = 40, threads = 8;
    const QTemporaryDir work;
    QVERIFY(work.isValid());
    for (int round = 0; round < rounds; ++round) {
        const QString folder = work.filePath(QStringLiteral("made-%1/2026-12-16").arg(round));
        std::atomic<int> ready{0};
        std::atomic<int> failed{0};
        std::vector<std::thread> makers;
        for (int i = 0; i < threads; ++i) {
            makers.emplace_back([&] {
                ++ready;
                while (ready < threads) {
                } // all start together
                if (!make_folder(folder))
                    ++failed;
            });
        }
        for (std::thread& t : makers)
            t.join();
        QVERIFY2(failed == 0, qPrintable(QStringLiteral("round %1: %2 of %3 failed")
                                             .arg(round)
                                             .arg(failed.load())
                                             .arg(threads)));
        QVERIFY(QFileInfo(folder).isDir());
    }
}

void Tst_picture_check::concurrent_saves_into_a_new_folder() {
    Loopback_site site;
    const Context ctx = site.context(today);
    auto log = std::make_shared<Recording_log>();
    const QString sign = picture_sign(QStringLiteral("shared"));
    site.add_picture(sign, jpeg_bytes(forum_picture({group_qr("ManyAtOnceManyAtOnce")})));
    const QString block = picture_markup(site.pictures().base(), sign);
    std::vector<std::thread> workers;
    for (int i = 0; i < 16; ++i)
        workers.emplace_back([&] {
            Page_reader reader;
            picture_pass(ctx, reader, Text_view::checked(block), tail, folder_date, log);
        });
    for (std::thread& t : workers)
        t.join();
    const QStringList files = files_in(QDir::currentPath());
    QCOMPARE(files.size(), 16);
    for (const QString& f : files)
        QVERIFY(f.startsWith(QStringLiteral("img_ewm/2026-12-16/2026-12-3-")));
}

void Tst_picture_check::existing_output_folder_is_used() {
    Loopback_site site;
    const Context ctx = site.context(today);
    auto log = std::make_shared<Recording_log>();
    QVERIFY(QDir().mkpath(QStringLiteral("img_ewm/2026-12-16")));
    QFile keep(QStringLiteral("img_ewm/2026-12-16/earlier.jpg"));
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.write("earlier");
    keep.close();
    const QString sign = picture_sign(QStringLiteral("again"));
    site.add_picture(sign, jpeg_bytes(forum_picture({group_qr("AgainAgainAgainA")})));
    Page_reader reader;
    picture_pass(ctx, reader, Text_view::checked(picture_markup(site.pictures().base(), sign)),
                 tail, folder_date, log);
    QCOMPARE(files_in(QDir::currentPath()).size(), 2);
    QCOMPARE(read_file(QStringLiteral("img_ewm/2026-12-16/earlier.jpg")), QByteArray("earlier"));
}

void Tst_picture_check::random_digits_are_not_shared() {
    std::mutex mutex;
    QSet<QString> seen;
    QList<int> digit_counts(10, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                const QString d = random_digits(16);
                std::lock_guard lock(mutex);
                seen.insert(d);
                for (QChar c : d)
                    ++digit_counts[c.digitValue()];
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    QCOMPARE(seen.size(), 4000);
    for (int count : digit_counts) // 64000 digits: about 6400 each
        QVERIFY(count > 5800 && count < 7000);
}

// A picture name as the program makes it, with `n` as its 16 digits.
static QString picture_name(int n) {
    return QStringLiteral("2026-12-3-%1.jpg").arg(n, 16, 10, QLatin1Char('0'));
}

void Tst_picture_check::stale_partials_are_removed() {
    // A killed program leaves a hidden, half-written partial: it goes. A save whose rename was
    // refused leaves a whole one: it takes the name it was saved for while that is free, and
    // is never deleted; a picture already under that name is never replaced.
    Loopback_site site;
    const QString dir = QStringLiteral("img_ewm/2026-12-16/");
    QVERIFY(QDir().mkpath(dir));
    const QString p = QLatin1String(partial_prefix);
    const auto partial = [&](const char* digits, int n) {
        return p + QLatin1String(digits) + QLatin1Char('-') + picture_name(n);
    };
    struct Leftover {
        QString name;
        bool whole;
        bool stale;
    };
    const QList<Leftover> leftovers = {
        {partial("1234", 1), false, true}, {partial("5678", 2), false, false},
        {partial("4321", 4), true, true},  {partial("8765", 3), true, true},
        {partial("1111", 5), true, false}, {p + QStringLiteral("x-") + picture_name(6), true, true},
    };
    {
        QFile earlier(dir + picture_name(3));
        QVERIFY(earlier.open(QIODevice::WriteOnly) && earlier.write("earlier") == 7);
    }
    for (const Leftover& l : leftovers) {
        const QString path = dir + l.name;
        QVERIFY(write_hidden_file(path, path.toUtf8()));
        QVERIFY(!l.whole || unhide_file(path));
        QCOMPARE(is_unfinished_file(path), !l.whole);
        if (l.stale)
            QVERIFY(set_modified_time(path, QDateTime::currentDateTime().addSecs(-3600)));
    }
    remove_stale_partials(QStringLiteral("img_ewm"), 600);
    QStringList expected;
    for (const QString& name : {leftovers[1].name, leftovers[3].name, leftovers[4].name,
                                leftovers[5].name, picture_name(3), picture_name(4)})
        expected << QStringLiteral("2026-12-16/") + name;
    expected.sort();
    QCOMPARE(files_in(QStringLiteral("img_ewm")), expected);
    // The free name took its whole partial; the earlier copy stayed as it was.
    QCOMPARE(read_file(dir + picture_name(4)), (dir + leftovers[2].name).toUtf8());
    QCOMPARE(read_file(dir + picture_name(3)), QByteArray("earlier"));
    QCOMPARE(read_file(dir + leftovers[3].name), (dir + leftovers[3].name).toUtf8());
    QVERIFY(!hidden_from_user(dir + picture_name(4)));
}

// Files found under img_ewm are not all the program's: only a regular file named as a partial
// of a picture name, in a dated folder directly under img_ewm, is ever renamed or deleted.
void Tst_picture_check::start_touches_only_its_own_partials() {
    Loopback_site site;
    const QString dir = QStringLiteral("img_ewm/2026-12-16/");
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(QDir().mkpath(QStringLiteral("outside")));
    const QString p = QLatin1String(partial_prefix);
    const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
    const auto plant = [&](const QString& path, const QByteArray& bytes, bool whole) {
        QVERIFY(write_hidden_file(path, bytes));
        QVERIFY(!whole || unhide_file(path));
        QVERIFY(set_modified_time(path, old));
    };
    // Ours, to show the walk ran: a whole one renamed, a half one deleted, also for a date the
    // site wrote in other digits.
    const QString arabic = QStringLiteral("\u0662\u0660\u0662\u0666-\u0661\u0662-\u0663-") +
                           QString(16, QLatin1Char('7')) + QStringLiteral(".jpg");
    plant(dir + p + QStringLiteral("1-") + picture_name(1), "ours, whole", true);
    plant(dir + p + QStringLiteral("2-") + picture_name(2), "ours, half", false);
    plant(dir + p + QStringLiteral("3-") + arabic, "ours, other digits", true);
    // Not a name the program makes.
    plant(dir + p + QStringLiteral("4-notapicture.exe"), "MZ", true);
    plant(dir + p + QStringLiteral("5-2026-12-3-1.jpg"), "short digits", true);
    plant(dir + p + QStringLiteral("6-") + picture_name(6) + QStringLiteral(".exe"), "MZ", true);
    // A whole partial whose name is taken: the picture there stays.
    {
        QFile picture(dir + picture_name(7));
        QVERIFY(picture.open(QIODevice::WriteOnly) && picture.write("the picture") == 11);
    }
    plant(dir + p + QStringLiteral("7-") + picture_name(7), "JUNK", true);
    // One with the very bytes of the picture under its name: a copy that adds nothing.
    {
        QFile picture(dir + picture_name(16));
        QVERIFY(picture.open(QIODevice::WriteOnly) && picture.write("saved twice") == 11);
    }
    plant(dir + p + QStringLiteral("16-") + picture_name(16), "saved twice", true);
    // Not directly in a dated folder.
    QVERIFY(QDir().mkpath(dir + QStringLiteral("sub")));
    QVERIFY(QDir().mkpath(QStringLiteral("img_ewm/pictures")));
    plant(dir + QStringLiteral("sub/") + p + QStringLiteral("8-") + picture_name(8), "deep", false);
    plant(QStringLiteral("img_ewm/pictures/") + p + QStringLiteral("9-") + picture_name(9),
          "not a date", false);
    plant(QStringLiteral("img_ewm/") + p + QStringLiteral("10-") + picture_name(10), "root", false);
#ifndef _WIN32
    // Links, a FIFO: never renamed or deleted, and never opened.
    const QString root = QDir::currentPath();
    plant(QStringLiteral("outside/target-half"), "far, half", false);
    plant(QStringLiteral("outside/target-whole"), "far, whole", true);
    QVERIFY(QFile::link(root + QStringLiteral("/outside/target-half"),
                        dir + p + QStringLiteral("13-") + picture_name(13)));
    QVERIFY(QFile::link(root + QStringLiteral("/outside/target-whole"),
                        dir + p + QStringLiteral("14-") + picture_name(14)));
    QVERIFY(mkfifo(QFile::encodeName(dir + p + QStringLiteral("15-") + picture_name(15)), 0644) ==
            0);
    // The entries themselves are old too, so that only what they are keeps them.
    const timespec times[2] = {{old.toSecsSinceEpoch(), 0}, {old.toSecsSinceEpoch(), 0}};
    for (int n : {13, 14, 15}) {
        const QByteArray name =
            QFile::encodeName(dir + p + QString::number(n) + QLatin1Char('-') + picture_name(n));
        QVERIFY(utimensat(AT_FDCWD, name.constData(), times, AT_SYMLINK_NOFOLLOW) == 0);
    }
#endif
    const QStringList before = files_in(QStringLiteral("outside"));
    remove_stale_partials(QStringLiteral("img_ewm"), 600);

    QCOMPARE(read_file(dir + picture_name(1)), QByteArray("ours, whole"));
    QVERIFY(!QFileInfo::exists(dir + p + QStringLiteral("2-") + picture_name(2)));
    QCOMPARE(read_file(dir + arabic), QByteArray("ours, other digits"));
    for (const QString& kept :
         {p + QStringLiteral("4-notapicture.exe"), p + QStringLiteral("5-2026-12-3-1.jpg"),
          p + QStringLiteral("6-") + picture_name(6) + QStringLiteral(".exe"),
          p + QStringLiteral("7-") + picture_name(7),
          QStringLiteral("sub/") + p + QStringLiteral("8-") + picture_name(8)})
        QVERIFY2(QFileInfo::exists(dir + kept), qPrintable(kept));
    QVERIFY(!QFileInfo::exists(dir + QStringLiteral("notapicture.exe")));
    QCOMPARE(read_file(dir + picture_name(7)), QByteArray("the picture"));
    QCOMPARE(read_file(dir + picture_name(16)), QByteArray("saved twice"));
    QVERIFY(!QFileInfo::exists(dir + p + QStringLiteral("16-") + picture_name(16)));
    QVERIFY(QFileInfo::exists(QStringLiteral("img_ewm/pictures/") + p + QStringLiteral("9-") +
                              picture_name(9)));
    QVERIFY(QFileInfo::exists(QStringLiteral("img_ewm/") + p + QStringLiteral("10-") +
                              picture_name(10)));
    QCOMPARE(files_in(QStringLiteral("outside")), before);
#ifndef _WIN32
    for (int n : {13, 14, 15}) {
        const QFileInfo entry(dir + p + QString::number(n) + QLatin1Char('-') + picture_name(n));
        QVERIFY2(entry.isSymLink() || n == 15, qPrintable(entry.fileName()));
        const QFileInfo renamed(dir + picture_name(n));
        QVERIFY(!renamed.exists() && !renamed.isSymLink());
    }
    QVERIFY(QFileInfo(dir + p + QStringLiteral("15-") + picture_name(15)).exists());
#endif
}

// A dated folder that is a link (a junction on Windows) to a folder outside img_ewm: the walk
// never enters it.
void Tst_picture_check::start_never_follows_a_folder_link() {
    Loopback_site site;
    QVERIFY(QDir().mkpath(QStringLiteral("img_ewm")));
    QVERIFY(QDir().mkpath(QStringLiteral("outside")));
    const QString p = QLatin1String(partial_prefix);
    const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
    const QString half = QStringLiteral("outside/") + p + QStringLiteral("1-") + picture_name(1);
    const QString whole = QStringLiteral("outside/") + p + QStringLiteral("2-") + picture_name(2);
    QVERIFY(write_hidden_file(half, "far, half") && set_modified_time(half, old));
    QVERIFY(write_hidden_file(whole, "far, whole") && unhide_file(whole) &&
            set_modified_time(whole, old));
    const QStringList before = files_in(QStringLiteral("outside"));
    if (!make_folder_link(QStringLiteral("img_ewm/2026-12-15"),
                          QDir::currentPath() + QStringLiteral("/outside"))) {
        if (running_under_wine())
            QSKIP("Wine 8.0 makes no junctions: mklink /J and FSCTL_SET_REPARSE_POINT fail "
                  "there (tests/wine/junction.c); Windows makes them without administrator "
                  "rights");
        QFAIL("no link to the folder outside could be made");
    }
#ifdef _WIN32
    not_under_wine(); // a junction: only a real Windows makes one
#else
    const timespec times[2] = {{old.toSecsSinceEpoch(), 0}, {old.toSecsSinceEpoch(), 0}};
    QVERIFY(utimensat(AT_FDCWD, "img_ewm/2026-12-15", times, AT_SYMLINK_NOFOLLOW) == 0);
#endif
    remove_stale_partials(QStringLiteral("img_ewm"), 600);
    QCOMPARE(files_in(QStringLiteral("outside")), before);
    QCOMPARE(read_file(whole), QByteArray("far, whole"));
    QVERIFY(is_unfinished_file(half));
}

void Tst_picture_check::replace_while_a_viewer_reads_data() {
    QTest::addColumn<bool>("share_delete"); // how the viewer opened the earlier copy
    QTest::addColumn<bool>("same_bytes");   // the same picture again, or another one
    QTest::addColumn<bool>("saved");
    QTest::newRow("same picture, viewer shares deletion") << true << true << true;
    QTest::newRow("same picture, viewer shares reading only") << false << true << true;
    QTest::newRow("other bytes, viewer shares deletion") << true << false << true;
#ifdef _WIN32
    // Windows cannot replace a file that is open without shared deletion: the earlier copy
    // stays whole, the save says it failed, and the new picture stays whole beside it.
    QTest::newRow("other bytes, viewer shares reading only") << false << false << false;
#endif
}

void Tst_picture_check::replace_while_a_viewer_reads() {
    QFETCH(bool, share_delete);
    QFETCH(bool, same_bytes);
    QFETCH(bool, saved);
    LUMOTRA_SKIP_UNDER_WINE_IF(share_delete && !same_bytes,
                               "Wine has no FileRenameInfoEx: a file open with shared deletion "
                               "cannot be replaced there (tests/wine/posix_rename.c); Windows 10 "
                               "does it");
    const Loopback_site site; // a working folder of its own
    const QString folder = QStringLiteral("img_ewm/2026-12-16");
    const QString name = QStringLiteral("2026-12-3-0000000000000001.jpg");
    const QByteArray first = jpeg_bytes(forum_picture({group_qr("ViewerViewerView_1")}));
    const QByteArray second =
        same_bytes ? first : jpeg_bytes(forum_picture({group_qr("ViewerViewerView_2")}));
    QVERIFY(make_folder(folder));
    QVERIFY(save_whole_file(folder, name, first));
    {
        const Open_for_reading viewer(folder + QLatin1Char('/') + name, share_delete);
        QVERIFY(viewer.ok());
        QCOMPARE(save_whole_file(folder, name, second).ok(), saved);
    }
    QCOMPARE(read_file(folder + QLatin1Char('/') + name), saved ? second : first);
    QVERIFY(!hidden_from_user(folder + QLatin1Char('/') + name));
    if (!saved) {
        // The new picture, refused its name, is kept whole and visible beside the old one.
        const QStringList files = files_in(QStringLiteral("img_ewm"));
        QCOMPARE(files.size(), 2);
        const QString kept = QStringLiteral("img_ewm/") + files[0];
        QVERIFY(kept.contains(QLatin1String(partial_prefix)));
        QCOMPARE(read_file(kept), second);
        QVERIFY(!is_unfinished_file(kept));
        // The next start never replaces a picture: both stay whole, each under its name.
        remove_stale_partials(QStringLiteral("img_ewm"), -1);
        QCOMPARE(files_in(QStringLiteral("img_ewm")), files);
        QCOMPARE(read_file(folder + QLatin1Char('/') + name), first);
        return;
    }
    // One whole picture under its name, visible, and no partial left behind.
    QCOMPARE(files_in(QStringLiteral("img_ewm")),
             QStringList{QStringLiteral("2026-12-16/") + name});
    QCOMPARE(read_file(folder + QLatin1Char('/') + name), second);
}

// A working folder with Chinese in its path, as on a user's desktop: the temporary picture,
// img_ewm and the stale-partial clean-up all work there.
void Tst_picture_check::unicode_working_folder() {
    Loopback_site site;
    const QString home = QDir::currentPath();
    const QString work = home + QStringLiteral("/张三/桌面/工具");
    QVERIFY(QDir().mkpath(work));
    QVERIFY(QDir::setCurrent(work));
    auto log = std::make_shared<Recording_log>();
    const QString sign = picture_sign(QStringLiteral("unicode"));
    const QByteArray jpeg = jpeg_bytes(forum_picture({group_qr("UnicodeUnicode_12")}));
    site.add_picture(sign, jpeg);
    const Context ctx = site.context(QDate(2026, 12, 16));
    const QString block = picture_markup(site.pictures().base(), sign);
    Page_reader reader;
    picture_pass(ctx, reader, Text_view::checked(block), QStringLiteral("2026-12-3"),
                 QStringLiteral("2026-12-16"), log);
    const QStringList files = files_in(QDir::currentPath());
    QCOMPARE(files.size(), 1);
    QVERIFY(files[0].startsWith(QStringLiteral("img_ewm/2026-12-16/2026-12-3-")));
    QCOMPARE(read_file(files[0]), jpeg);
    QVERIFY(write_hidden_file(QStringLiteral("img_ewm/2026-12-16/") +
                                  QLatin1String(partial_prefix) + QStringLiteral("1-") +
                                  picture_name(1),
                              "half"));
    remove_stale_partials(QStringLiteral("img_ewm"), -1);
    QCOMPARE(files_in(QDir::currentPath()), files);
    QVERIFY(QDir::setCurrent(home));
}

QTEST_MAIN(Tst_picture_check)
#include "tst_picture_check.moc"
