// Query encodings, date texts and page decoding: pure logic, table-driven.
#include "charset_decoding.h"
#include "date_text.h"
#include "printable_text.h"
#include "query_encoding.h"
#include "site_pages.h"
#include "test_data.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>
#include <unicode/ucnv.h>

using namespace lumotra;

class Tst_text : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void forum_name_data();
    void forum_name();
    void keyword_data();
    void keyword();
    void strict_gbk_over_the_whole_plane_data();
    void strict_gbk_over_the_whole_plane();
    void gbk_pages_decode_as_python_does();
    void older_than_cutoff_data();
    void older_than_cutoff();
    void code_point_order();
    void decode_page_data();
    void decode_page();
    void utf8_validity_data();
    void utf8_validity();
    void printable_text_as_python_gives_it();
    void surrogates_found_at_every_position();
    void decoded_pages_are_valid_utf16();
};

// The expected bytes are the UTF-8 form with all but letters, digits and the marks - . _ ~
// percent-escaped. The slash is escaped too, which is where this encoding parts from the one for
// keywords.
void Tst_text::forum_name_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("ascii") << QStringLiteral("abc123") << QByteArray("abc123");
    QTest::newRow("chinese") << QStringLiteral("手机") << QByteArray("%E6%89%8B%E6%9C%BA");
    QTest::newRow("unreserved kept") << QStringLiteral("a-b.c_d~e") << QByteArray("a-b.c_d~e");
    QTest::newRow("slash and space") << QStringLiteral("a/b c") << QByteArray("a%2Fb%20c");
    // The same sign is refused as a keyword below, because GBK has no code for it while UTF-8 can
    // hold it.
    QTest::newRow("euro in utf-8") << QStringLiteral("€") << QByteArray("%E2%82%AC");
    QTest::newRow("tab and query chars")
        << QStringLiteral("\t&=?#") << QByteArray("%09%26%3D%3F%23");
}

void Tst_text::forum_name() {
    QFETCH(QString, name);
    QFETCH(QByteArray, encoded);
    QCOMPARE(encode_forum_name(name), encoded);
}

// Rows with encodable false carry an empty array only to fill the column; the test does not
// compare it.
void Tst_text::keyword_data() {
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<bool>("encodable");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("chinese in gbk") << QStringLiteral("手机") << true << QByteArray("%CA%D6%BB%FA");
    QTest::newRow("slash kept") << QStringLiteral("a/b") << true << QByteArray("a/b");
    // A space becomes %20 and not a plus sign, and a real plus becomes %2B, so the two stay
    // distinct for a reader that takes a plus for a space.
    QTest::newRow("space and plus") << QStringLiteral("a b+") << true << QByteArray("a%20b%2B");
    QTest::newRow("full-width space") << QStringLiteral("\u3000") << true << QByteArray("%A1%A1");
    QTest::newRow("euro sign") << QStringLiteral("群€") << false << QByteArray();
    QTest::newRow("emoji") << QStringLiteral("群😀") << false << QByteArray();
    QTest::newRow("korean") << QStringLiteral("한국") << false << QByteArray();
    // Both neighbours can be encoded, so this row shows that one character outside GBK refuses the
    // whole keyword; it is neither dropped nor replaced.
    QTest::newRow("zero-width space") << QStringLiteral("微\u200B信") << false << QByteArray();
    QTest::newRow("soft hyphen") << QStringLiteral("a\u00ADb") << false << QByteArray();
    QTest::newRow("private use") << QStringLiteral("群\uE000") << false << QByteArray();
}

void Tst_text::keyword() {
    QFETCH(QString, keyword);
    QFETCH(bool, encodable);
    QFETCH(QByteArray, encoded);
    const std::optional<QByteArray> got = encode_keyword(keyword);
    // A failed comparison returns from the test at once, so the value below is read only when
    // there is one.
    QCOMPARE(got.has_value(), encodable);
    if (encodable)
        QCOMPARE(*got, encoded);
}

// Strict GBK holds exactly 21,919 code points of the Basic Multilingual Plane: the 128 ASCII
// ones and 21,791 two-byte codes (lead 0x81..0xFE, trail 0x40..0xFE without 0x7F). Code page
// 936's extras (the euro sign, the private-use range) are refused.
void Tst_text::strict_gbk_over_the_whole_plane_data() {
    QTest::addColumn<int>("code_point");
    QTest::addColumn<QByteArray>("gbk"); // empty: refused
    QTest::newRow("U+E000 private use") << 0xE000 << QByteArray();
    QTest::newRow("U+E864 private use") << 0xE864 << QByteArray();
    QTest::newRow("U+F8F5 private use") << 0xF8F5 << QByteArray();
    QTest::newRow("U+20AC euro sign") << 0x20AC << QByteArray();
    QTest::newRow("U+00A0 no-break space") << 0x00A0 << QByteArray();
    QTest::newRow("U+3000 ideographic space") << 0x3000 << QByteArray("\xA1\xA1");
    // Conversion tables differ on this code and the next: some GB 2312 tables give 0xA1A4 to
    // U+30FB and 0xA1AA to U+2015. These rows pin the choice, which the sweep's count and range
    // checks would not notice.
    QTest::newRow("U+00B7 middle dot") << 0x00B7 << QByteArray("\xA1\xA4");
    QTest::newRow("U+2014 em dash") << 0x2014 << QByteArray("\xA1\xAA");
    QTest::newRow("U+FF5E full-width tilde") << 0xFF5E << QByteArray("\xA1\xAB");
}

void Tst_text::strict_gbk_over_the_whole_plane() {
    QFETCH(int, code_point);
    QFETCH(QByteArray, gbk);
    // A refusal is turned into an empty array here, to match the empty column of the refused rows.
    QCOMPARE(encode_gbk(QString(QChar(code_point))).value_or(QByteArray()), gbk);

    int held = 0;
    // The counter is an int because a 16-bit one would wrap from 0xFFFF to 0 and the loop would
    // not end. The sweep does not depend on the row and is repeated for each.
    for (int u = 0; u <= 0xFFFF; ++u) {
        // Half of a surrogate pair is no character by itself, so these 2,048 values are left out
        // of the count.
        if (u >= 0xD800 && u <= 0xDFFF)
            continue;
        const std::optional<QByteArray> bytes = encode_gbk(QString(QChar(u)));
        if (!bytes)
            continue;
        ++held;
        const QByteArray& b = *bytes;
        if (u < 0x80) {
            QCOMPARE(b, QByteArray(1, static_cast<char>(u)));
            continue;
        }
        QCOMPARE(b.size(), 2);
        // Plain char may be signed, and then 0x81 would read as -127 and fail the range checks.
        const auto lead = static_cast<unsigned char>(b[0]),
                   trail = static_cast<unsigned char>(b[1]);
        QVERIFY(lead >= 0x81 && lead <= 0xFE);
        QVERIFY(trail >= 0x40 && trail <= 0xFE && trail != 0x7F);
    }
    // The range checks alone are too loose: 126 lead bytes times 190 trail bytes allow 23,940
    // pairs, of which only 21,791 are in use. With the 128 ASCII characters that makes 21,919, so
    // one character too many or too few shows here.
    QCOMPARE(held, 21919);
}

// Every single byte and every pair from a lead byte on, against Python's gbk codec with
// errors="replace" (tests/reference/gbk_reference.py, run by the build); each alone and
// followed by an ASCII character, which no stray lead byte may swallow.
void Tst_text::gbk_pages_decode_as_python_does() {
    QFile file(lumotra::test::test_data(QStringLiteral("gbk_reference.json")));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QJsonArray cases = QJsonDocument::fromJson(file.readAll()).array();
    QVERIFY(cases.size() > 32000);
    const QString type = QStringLiteral("text/html; charset=GBK");
    int differ = 0;
    QStringList first_few;
    for (const QJsonValue& c : cases) {
        const QByteArray bytes = QByteArray::fromHex(c[0].toString().toLatin1());
        const QString expected = c[1].toString();
        const QString got = lumotra::decode_page(bytes, type).text();
        if (got != expected) {
            if (++differ <= 10)
                first_few << QStringLiteral("%1: got %2, Python gives %3")
                                 .arg(c[0].toString(), QString::fromLatin1(got.toUtf8().toHex()),
                                      QString::fromLatin1(expected.toUtf8().toHex()));
        }
    }
    QVERIFY2(differ == 0, qPrintable(QStringLiteral("%1 sequences differ: ").arg(differ) +
                                     first_few.join(QStringLiteral("; "))));
    // In a page: a stray lead byte before markup leaves the markup whole.
    QCOMPARE(lumotra::decode_page(QByteArray("\xA1<div>\x81\"x\xFF"), type).text(),
             QStringLiteral("\uFFFD<div>\uFFFD\"x\uFFFD"));
}

// Dates are compared as text, character by character, with the day seven days before today; the
// rows fix what follows from that, including for texts that are not full dates.
void Tst_text::older_than_cutoff_data() {
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QString>("site_date");
    QTest::addColumn<bool>("older");
    const QDate oct8(2026, 10, 8); // cutoff 2026-10-01
    QTest::newRow("cutoff day itself") << oct8 << QStringLiteral("2026-10-01") << false;
    QTest::newRow("day before, zero-padded") << oct8 << QStringLiteral("2026-09-30") << true;
    // At the sixth character '9' is greater than the '1' of 2026-10-01, so this earlier day does
    // not count as older.
    QTest::newRow("one-digit month sorts after") << oct8 << QStringLiteral("2026-9-30") << false;
    // A text that begins with the whole cutoff and goes on sorts after it, so a time of day does
    // not make the cutoff day older.
    QTest::newRow("cutoff with time of day") << oct8 << QStringLiteral("2026-10-01 13:57") << false;
    QTest::newRow("prefix of cutoff") << oct8 << QStringLiteral("2026-10-0") << true;
    QTest::newRow("empty text") << oct8 << QString() << true;
    QTest::newRow("today") << oct8 << QStringLiteral("2026-10-08") << false;
    // Seven days before 3 January 2027 is 27 December 2026, so this is the cutoff day and the next
    // row is the day before.
    QTest::newRow("across a year") << QDate(2027, 1, 3) << QStringLiteral("2026-12-27") << false;
    QTest::newRow("across a year, old")
        << QDate(2027, 1, 3) << QStringLiteral("2026-12-26") << true;
}

void Tst_text::older_than_cutoff() {
    QFETCH(QDate, today);
    QFETCH(QString, site_date);
    QFETCH(bool, older);
    QCOMPARE(lumotra::older_than_cutoff(site_date, cutoff_text(today, 7)), older);
}

void Tst_text::code_point_order() {
    // U+1F600 is a surrogate pair in UTF-16 and would sort before U+FFFD there.
    QCOMPARE(compare_code_points(QStringLiteral("😀"), QStringLiteral("\uFFFD")), 1);
    // When one text is the beginning of the other, the shorter sorts first; the fourth character
    // decides nothing else here.
    QCOMPARE(compare_code_points(QStringLiteral("1.1"), QStringLiteral("1.10")), -1);
    QCOMPARE(compare_code_points(QStringLiteral("1.1"), QStringLiteral("1.1")), 0);
    QCOMPARE(date_text(QDate(2026, 3, 5)), QStringLiteral("2026-03-05"));
}

// The rows cover three ways to pick an encoding: a known declared charset is used, a text type
// without one is read as Latin-1, and in the remaining cases the bytes themselves decide between
// UTF-8 and GBK.
void Tst_text::decode_page_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("content_type");
    QTest::addColumn<QString>("text");
    const QString shouji = QStringLiteral("手机");
    const QByteArray utf8 = shouji.toUtf8();
    const QByteArray gbk = test::to_gbk(shouji);
    QTest::newRow("declared utf-8") << utf8 << QStringLiteral("text/html; charset=UTF-8") << shouji;
    QTest::newRow("declared gbk") << gbk << QStringLiteral("text/html; charset=GBK") << shouji;
    QTest::newRow("quoted charset") << gbk << QStringLiteral("text/html;charset=\"gbk\"") << shouji;
    // Each byte becomes one character, so the two Chinese characters come out as six Latin-1 ones
    // even though the bytes are valid UTF-8.
    QTest::newRow("text type without charset")
        << utf8 << QStringLiteral("text/html") << QString::fromLatin1(utf8);
    QTest::newRow("no type, utf-8") << utf8 << QString() << shouji;
    // The GBK bytes begin with CA D6. In UTF-8, CA must be followed by a byte from 80 to BF, so
    // they cannot be taken for UTF-8.
    QTest::newRow("no type, gbk") << gbk << QString() << shouji;
    // The byte order mark is kept as the first character of the text, so whoever matches at the
    // start of a page has to expect it.
    QTest::newRow("no type, bom") << QByteArray("\xEF\xBB\xBF") + utf8 << QString()
                                  << QStringLiteral("\uFEFF手机");
    QTest::newRow("other type, no charset") << utf8 << QStringLiteral("application/json") << shouji;
    // An unknown name is treated like a missing type and not like a text type without charset,
    // which would have given Latin-1.
    QTest::newRow("unknown charset")
        << utf8 << QStringLiteral("text/html; charset=x-nonsense") << shouji;
    // The literal is split because b is a hexadecimal digit and would otherwise be read as part of
    // the escape before it.
    QTest::newRow("bad bytes replaced")
        << QByteArray("a\xFF"
                      "b")
        << QStringLiteral("text/html; charset=utf-8") << QStringLiteral("a\uFFFDb");
}

void Tst_text::decode_page() {
    QFETCH(QByteArray, body);
    QFETCH(QString, content_type);
    QFETCH(QString, text);
    const lumotra::Page_text page = lumotra::decode_page(body, content_type);
    QCOMPARE(page.text(), text);
    QVERIFY(page.view().valid());
}

void Tst_text::utf8_validity_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ascii") << QByteArray("https://weixin.qq.com/g/abc") << true;
    QTest::newRow("chinese") << QStringLiteral("微信群").toUtf8() << true;
    QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80") << true;
    QTest::newRow("bad continuation") << QByteArray("\xC3\x28") << false;
    // C0 AF would spell U+002F, the slash, in two bytes; UTF-8 allows only the shortest form, the
    // single byte 2F.
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << false;
    // These bytes spell U+D800, which UTF-8 may not encode although the bit pattern is otherwise
    // well formed.
    QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << false;
    QTest::newRow("truncated") << QByteArray("\xE6\x89") << false;
    // E9 announces a three-byte sequence, and the text ends right after it.
    QTest::newRow("latin-1 byte") << QByteArray("caf\xE9") << false;
}

void Tst_text::utf8_validity() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QCOMPARE(is_valid_utf8(bytes), valid);
}

// Bytes from outside made printable (a worker's lines, an address in a developers' line):
// against Python's UTF-8 codec with errors="replace" and the controls replaced
// (tests/reference/printable_reference.py, run by the build).
void Tst_text::printable_text_as_python_gives_it() {
    QFile file(lumotra::test::test_data(QStringLiteral("printable_reference.json")));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QJsonArray cases = QJsonDocument::fromJson(file.readAll()).array();
    QVERIFY(cases.size() > 32000);
    int differ = 0;
    QStringList first_few;
    for (const QJsonValue& c : cases) {
        const QByteArray bytes = QByteArray::fromHex(c[0].toString().toLatin1());
        const std::string expected = c[1].toString().toStdString();
        const std::string got = lumotra::printable_text(bytes);
        if (got != expected && ++differ <= 10)
            first_few << QStringLiteral("%1: got %2, Python gives %3")
                             .arg(c[0].toString(),
                                  QString::fromLatin1(QByteArray::fromStdString(got).toHex()),
                                  QString::fromLatin1(QByteArray::fromStdString(expected).toHex()));
    }
    QVERIFY2(differ == 0, qPrintable(QStringLiteral("%1 sequences differ: ").arg(differ) +
                                     first_few.join(QStringLiteral("; "))));
}

void Tst_text::surrogates_found_at_every_position() {
    // The scan reads four units at a time: try every length and offset around that.
    for (char16_t unit : {u'\xD800', u'\xDBFF', u'\xDC00', u'\xDFFF'}) {
        // Lengths up to 13 give zero to three full blocks of four with every possible remainder,
        // so both the block loop and the leftover units are tried at each position.
        for (int length = 1; length <= 13; ++length) {
            for (int at = 0; at < length; ++at) {
                QString text(length, QLatin1Char('a'));
                text[at] = QChar(unit);
                QVERIFY2(holds_surrogates(text),
                         qPrintable(QStringLiteral("%1 %2").arg(length).arg(at)));
            }
        }
    }
    // Near misses: the neighbours on either side of the surrogate range, a unit differing in one
    // high bit, and two with D8 in the low byte, which a test of the wrong byte would catch. Nine
    // units make two blocks and one left over.
    for (char16_t unit : {u'\xD7FF', u'\xE000', u'\xF800', u'\x5FD8', u'\x00D8'})
        QVERIFY(!holds_surrogates(QString(9, QChar(unit))));
    QVERIFY(!holds_surrogates(QString()));
    // A proper pair counts as well; the function tells whether surrogates occur, not whether they
    // are unpaired.
    QVERIFY(holds_surrogates(QStringLiteral("群😀")));
}

// The page patterns skip PCRE2's UTF-16 check for decoded pages, on the promise that the
// decoder never makes a lone surrogate. Every converter the decoder can be handed (all of
// ICU's, by any alias a page may declare) is held to it, on random bytes and on bytes that
// spell surrogates, broken sequences and mode switches in the encodings that have them.
void Tst_text::decoded_pages_are_valid_utf16() {
    QList<QByteArray> inputs = {
        QByteArray("\xED\xA0\x80\xED\xB0\x80"),            // UTF-8/CESU-8 surrogates, paired
        QByteArray("a\xED\xA0\x80z"),                      // a lone high surrogate
        QByteArray("\xED\xB0\x80\xED\xB0\x80"),            // lone low surrogates
        QByteArray("\x00\xD8\x41\x00\x00\xDC\x00\xDC", 8), // UTF-16LE lone halves
        QByteArray("\xD8\x00\x00\x41\xDC\x00", 6),         // UTF-16BE lone halves
        QByteArray("\x00\xD8\x00\x00\x00\x00\x11\x00", 8), // UTF-32LE surrogate, too big
        QByteArray("+2ADcAA-+2AA-+3AA-"),                  // UTF-7 halves
        QByteArray("\x0F\xD8\x00\x41\x0E\xDC\x00"),        // SCSU quotes of halves
        QByteArray("\x1B$B\x30\x21\x1B(B\x1B$)C\x0E\x21\x21\x0F"), // ISO-2022 switches
        QByteArray("\xF0\x9F\x98"),                                // cut four-byte sequence
        QByteArray("\x81\x30\x81"),                                // cut GB18030 four-byte form
        QByteArray(4096, '\xFF'),
        QByteArray(4096, '\x0E'),
    };
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    QRandomGenerator random(1216);
    for (int n = 0; n < 6; ++n) {
        QByteArray bytes(static_cast<qsizetype>(random.bounded(1, 3000)), Qt::Uninitialized);
        for (char& c : bytes)
            c = static_cast<char>(random.bounded(256));
        inputs.append(bytes);
    }
    const int32_t count = ucnv_countAvailable();
    // An ICU with few converters would let the loop pass while checking little.
    QVERIFY(count > 100);
    int checked = 0;
    for (int32_t i = 0; i < count; ++i) {
        const QByteArray name(ucnv_getAvailableName(i));
        for (const QByteArray& bytes : inputs) {
            // The converter is chosen through the content type, the same way a page declares it,
            // so the lookup of the name is exercised too.
            const Page_text page = lumotra::decode_page(
                bytes, QStringLiteral("text/html; charset=") + QString::fromLatin1(name));
            QVERIFY2(page.text().isValidUtf16(), name.constData());
            ++checked;
        }
    }
    // Without a charset the decoder takes its other paths, guessing from the bytes or reading
    // Latin-1, which the loop above does not ask for by name.
    for (const QByteArray& bytes : inputs) {
        for (const QString& type : {QString(), QStringLiteral("text/html")})
            QVERIFY(lumotra::decode_page(bytes, type).text().isValidUtf16());
    }
    // There are 13 fixed and 6 random inputs, so even 101 converters give 1,919 checks.
    QVERIFY(checked > 1000);
}

QTEST_GUILESS_MAIN(Tst_text)
#include "tst_text.moc"
