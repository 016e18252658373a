// A lossless WebP crafted to overrun the Huffman tables of an unpatched libwebp, through Qt and
// through the program's own picture reader.
#include "code_pictures.h"
#include "crafted_webp.h"
#include "picture_scan.h"
#include "symbol_lists.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QTest>
#include <functional>
#include <optional>
#include <vector>

using namespace lumotra;
using namespace lumotra::test;

namespace {

// What zbar reads from group_qr(token).
QList<QByteArray> group_link(const char* token) {
    return {QByteArray("https://weixin.qq.com/g/") + token};
}

QByteArray lossless_webp_bytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "WEBP", 100)) // Qt's WebP writer is lossless at quality 100
        return {};
    return bytes;
}

using Encoder = std::function<QByteArray(const QImage&)>;

} // namespace

Q_DECLARE_METATYPE(Encoder)

class Tst_crafted_webp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void qt_reads_its_header_and_refuses_its_codes();
    void qt_refuses_it_again_and_again();
    void reader_refuses_it_and_reads_on_data();
    void reader_refuses_it_and_reads_on();
};

void Tst_crafted_webp::qt_reads_its_header_and_refuses_its_codes() {
    // A sound header of a 1x1 lossless picture, so the refusal comes from the prefix codes,
    // deep in the lossless decoder.
    QByteArray bytes = webp_huffman_overflow();
    QCOMPARE(bytes.left(4), QByteArray("RIFF"));
    QCOMPARE(bytes.mid(8, 8), QByteArray("WEBPVP8L"));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "webp");
    QVERIFY(reader.canRead());
    QCOMPARE(reader.size(), QSize(1, 1));
    QVERIFY(QImage::fromData(bytes, "webp").isNull());
}

void Tst_crafted_webp::qt_refuses_it_again_and_again() {
    // An overrun heap shows when the blocks around the overrun one are freed and taken again:
    // the file read many times, with blocks of many sizes made and freed between the reads.
    const QByteArray bytes = webp_huffman_overflow();
    for (int round = 0; round < 20; ++round) {
        std::vector<QByteArray> churn;
        for (int i = 0; i < 200; ++i)
            churn.emplace_back(64 + i * 8, 'x');
        QVERIFY(QImage::fromData(bytes, "webp").isNull());
    }
}

void Tst_crafted_webp::reader_refuses_it_and_reads_on_data() {
    QTest::addColumn<Encoder>("encode");
    QTest::newRow("lossless WebP after it") << Encoder(lossless_webp_bytes);
    QTest::newRow("lossy WebP after it") << Encoder([](const QImage& i) { return webp_bytes(i); });
    QTest::newRow("JPEG after it") << Encoder([](const QImage& i) { return jpeg_bytes(i); });
}

void Tst_crafted_webp::reader_refuses_it_and_reads_on() {
    // One reader: a code picture, the crafted file, then another code picture. The crafted file
    // is no picture (not the one before it), and the reader still reads the next one.
    QFETCH(Encoder, encode);
    const QByteArray before = lossless_webp_bytes(forum_picture({group_qr("BeforeBeforeBef_1")}));
    const QByteArray after = encode(forum_picture({group_qr("AfterAfterAfter_2")}));
    QCOMPARE(before.mid(12, 4), QByteArray("VP8L"));
    Picture_reader reader;

    std::optional<Grey_picture> grey = reader.decode_grey(before);
    QVERIFY(grey.has_value());
    QCOMPARE(scanned(*grey), group_link("BeforeBeforeBef_1"));

    QVERIFY(!reader.decode_grey(webp_huffman_overflow()).has_value());

    grey = reader.decode_grey(after);
    QVERIFY(grey.has_value());
    QCOMPARE(scanned(*grey), group_link("AfterAfterAfter_2"));
}

QTEST_MAIN(Tst_crafted_webp)
#include "tst_crafted_webp.moc"
