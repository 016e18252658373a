// The iconv zbar converts QR text with, judged by GNU iconv's results for the same bytes
// (reference/iconv_reference.py, run at build time). On Linux this is the C library's iconv,
// which checks the reference itself; on Windows it is the program's own (collect/win_iconv).
#include "test_data.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <cerrno>
#include <iconv.h>

class Tst_iconv : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void same_as_gnu_iconv_data();
    void same_as_gnu_iconv();
    void windows_differences_are_real();
    void small_output_buffers_data();
    void small_output_buffers();
    void opening_data();
    void opening();
};

namespace {

// Where Windows reads a charset otherwise than GNU iconv does, and zbar should get what
// Windows reads. Results are written as the reference writes them.
struct Windows_difference {
    const char* charset;
    const char* input;
    const char* windows;
    bool as_gnu_code_page; // GNU iconv's CP932 or CP950 reads it so too
};

const Windows_difference windows_differences[] = {
    // GNU's SJIS reads 0x5C and 0x7E as JIS X 0201's yen sign and overline; code page 932
    // reads them as ASCII, which keeps the backslashes of DoCoMo formats and URLs whole.
    {"SJIS", "5c", "5c", true},
    {"SJIS", "7e", "7e", true},
    {"SJIS", "687474703a2f2f612e6a702f7e785c79", "687474703a2f2f612e6a702f7e785c79", true},
    // Code page 932 reads the wave dash, double vertical line, minus, cent, pound and not
    // signs as full-width forms (U+FF5E, U+2225, U+FF0D, U+FFE0, U+FFE1, U+FFE2).
    {"SJIS", "8160", "efbd9e", true},
    {"SJIS", "8161", "e288a5", true},
    {"SJIS", "817c", "efbc8d", true},
    {"SJIS", "8191", "efbfa0", true},
    {"SJIS", "8192", "efbfa1", true},
    {"SJIS", "81ca", "efbfa2", true},
    // Code page 932's extensions, which GNU's SJIS lacks: NEC row 13 (circled digits),
    // NEC-selected IBM and IBM kanji.
    {"SJIS", "8740", "e291a0", true},
    {"SJIS", "ed40", "e7ba8a", true},
    {"SJIS", "fa40", "e285b0", true},
    // GNU iconv passes UTF-8 forms above U+10FFFF, which are no characters; Windows rejects
    // them, and zbar then tries the next charset.
    {"UTF-8", "f4908080", "|EILSEQ@0", false},
    {"UTF-8", "f5808080", "|EILSEQ@0", false},
    // The ETEN extensions, which Big5 tables (GNU's and code page 950) put in private use:
    // from code page 950 private use is how bytes of another charset come back, so they are
    // rejected and zbar tries the next charset.
    {"BIG-5", "c6a1", "|EILSEQ@0", false},
    {"BIG-5", "c87e", "|EILSEQ@0", false},
};

const Windows_difference* windows_difference(const QString& charset, const QString& input) {
    for (const Windows_difference& d : windows_differences) {
        if (charset == QLatin1String(d.charset) && input == QLatin1String(d.input))
            return &d;
    }
    return nullptr;
}

QJsonArray reference_groups() {
    QFile file(lumotra::test::test_data(QStringLiteral("iconv_reference.json")));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    return QJsonDocument::fromJson(file.readAll()).array();
}

// GNU iconv's result for input in charset, from the reference.
QString reference_result(const QString& charset, const QString& input) {
    for (const QJsonValue& g : reference_groups()) {
        if (g[QLatin1String("charset")].toString() != charset)
            continue;
        for (const QJsonValue& c : g[QLatin1String("cases")].toArray()) {
            if (c[0].toString() == input)
                return c[1].toString();
        }
    }
    qFatal("no reference for %s %s", qPrintable(charset), qPrintable(input));
}

// What this system should give: GNU iconv's result, but for the differences above on Windows.
QString expected_here(const QString& charset, const QString& input, const QString& reference) {
#ifdef _WIN32
    if (const Windows_difference* d = windows_difference(charset, input))
        return QLatin1String(d->windows);
#else
    Q_UNUSED(charset);
    Q_UNUSED(input);
#endif
    return reference;
}

QJsonArray reference_cases(const QString& charset, const QString& group) {
    for (const QJsonValue& g : reference_groups()) {
        if (g[QLatin1String("charset")].toString() == charset &&
            g[QLatin1String("group")].toString() == group)
            return g[QLatin1String("cases")].toArray();
    }
    qFatal("no reference group %s: %s", qPrintable(charset), qPrintable(group));
}

QString error_name(int error) {
    switch (error) {
    case EILSEQ:
        return QStringLiteral("EILSEQ");
    case EINVAL:
        return QStringLiteral("EINVAL");
    case E2BIG:
        return QStringLiteral("E2BIG");
    default:
        return QString::number(error);
    }
}

// One call of iconv over all of input with an output buffer of out_size bytes, in the
// reference's form; with the bytes consumed and written.
struct Call {
    QString result;
    qsizetype consumed = 0;
    QByteArray written;
    bool guard_intact = true; // nothing written past the buffer
};

constexpr char guard_byte = '\x5A';
constexpr qsizetype guard_size = 16;

Call convert_once(iconv_t cd, const QByteArray& input, qsizetype out_size) {
    QByteArray in = input;
    QByteArray out(out_size + guard_size, guard_byte);
    char* in_p = in.data();
    size_t in_left = static_cast<size_t>(in.size());
    char* out_p = out.data();
    size_t out_left = static_cast<size_t>(out_size);
    errno = 0;
    const size_t r = iconv(cd, &in_p, &in_left, &out_p, &out_left);
    const int error = errno;
    Call call;
    call.consumed = in_p - in.data();
    call.written = out.left(out_p - out.data());
    call.guard_intact = out.mid(out_size) == QByteArray(guard_size, guard_byte) &&
                        call.consumed + static_cast<qsizetype>(in_left) == input.size() &&
                        call.written.size() + static_cast<qsizetype>(out_left) == out_size;
    call.result = QString::fromLatin1(call.written.toHex());
    if (r == static_cast<size_t>(-1)) {
        call.result += QLatin1Char('|') + error_name(error);
        if (error == EILSEQ)
            call.result += QLatin1Char('@') + QString::number(call.consumed);
    }
    return call;
}

// Every character of these charsets is at most 4 bytes, and none takes more in UTF-8 than
// 3 bytes for each of its own.
QString convert(const QByteArray& charset, const QByteArray& input) {
    const iconv_t cd = iconv_open("UTF-8", charset.constData());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return QStringLiteral("cannot open: ") + error_name(errno);
    const Call call = convert_once(cd, input, 3 * input.size() + 4);
    iconv_close(cd);
    return call.guard_intact ? call.result : QStringLiteral("wrote past its buffer");
}

} // namespace

void Tst_iconv::same_as_gnu_iconv_data() {
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QJsonArray>("cases");
    for (const QJsonValue& g : reference_groups()) {
        const QString charset = g[QLatin1String("charset")].toString();
        QTest::addRow("%s: %s", qPrintable(charset),
                      qPrintable(g[QLatin1String("group")].toString()))
            << charset << g[QLatin1String("cases")].toArray();
    }
}

void Tst_iconv::same_as_gnu_iconv() {
    QFETCH(QString, charset);
    QFETCH(QJsonArray, cases);
    QVERIFY(!cases.isEmpty());
    QStringList differ;
    for (const QJsonValue& c : cases) {
        const QString input = c[0].toString();
        const QString expected = expected_here(charset, input, c[1].toString());
        const QString got = convert(charset.toLatin1(), QByteArray::fromHex(input.toLatin1()));
        if (got != expected)
            differ << QStringLiteral("%1: got %2, expected %3").arg(input, got, expected);
    }
    QVERIFY2(differ.isEmpty(),
             qPrintable(QStringLiteral("%1 of %2 differ: ").arg(differ.size()).arg(cases.size()) +
                        differ.mid(0, 12).join(QStringLiteral("; "))));
}

// Each expected Windows difference is one: GNU iconv reads those bytes otherwise, and where
// it says so, its converter of the Windows code page agrees with what Windows should give.
void Tst_iconv::windows_differences_are_real() {
    for (const Windows_difference& d : windows_differences) {
        const QString charset = QLatin1String(d.charset);
        const QString input = QLatin1String(d.input);
        QVERIFY2(windows_difference(charset, input) == &d, d.input); // listed once
        QVERIFY2(reference_result(charset, input) != QLatin1String(d.windows), d.input);
        if (!d.as_gnu_code_page)
            continue;
        bool found = false;
        for (const QJsonValue& g : reference_groups()) {
            const QJsonArray cases = g[QLatin1String("cases")].toArray();
            const QJsonArray windows = g[QLatin1String("windows")].toArray();
            for (qsizetype i = 0; i < cases.size() && i < windows.size(); ++i) {
                if (g[QLatin1String("charset")].toString() == charset &&
                    cases[i][0].toString() == input) {
                    QCOMPARE(windows[i].toString(), QLatin1String(d.windows));
                    found = true;
                }
            }
        }
        QVERIFY2(found, d.input);
    }
}

// Through an output buffer of every size: each call writes no more than it is given, stops
// with E2BIG when that is full, and the calls together give what one large call does.
void Tst_iconv::small_output_buffers_data() {
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QString>("group");
    const char* groups[][2] = {{"UTF-8", "valid text"},
                               {"UTF-8", "invalid sequences"},
                               {"UTF-8", "cut short"},
                               {"SJIS", "valid text"},
                               {"SJIS", "invalid sequences"},
                               {"BIG-5", "valid text"},
                               {"ISO8859-16", "every accepted byte at once"},
                               {"CP437", "every accepted byte at once"}};
    for (const auto& g : groups)
        QTest::addRow("%s: %s", g[0], g[1])
            << QString::fromLatin1(g[0]) << QString::fromLatin1(g[1]);
}

void Tst_iconv::small_output_buffers() {
    QFETCH(QString, charset);
    QFETCH(QString, group);
    const iconv_t cd = iconv_open("UTF-8", charset.toLatin1().constData());
    QVERIFY(cd != reinterpret_cast<iconv_t>(-1));
    for (const QJsonValue& c : reference_cases(charset, group)) {
        const QString input = c[0].toString();
        const QString expected = expected_here(charset, input, c[1].toString());
        const QByteArray bytes = QByteArray::fromHex(input.toLatin1());
        for (qsizetype size = 0; size <= 8; ++size) {
            const QString at = QStringLiteral("%1 through %2 bytes").arg(input).arg(size);
            qsizetype done = 0;
            QByteArray written;
            QString error; // how the last call ended
            for (;;) {
                const Call call = convert_once(cd, bytes.mid(done), size);
                QVERIFY2(call.guard_intact, qPrintable(at));
                done += call.consumed;
                written += call.written;
                const qsizetype bar = call.result.indexOf(QLatin1Char('|'));
                error = bar < 0 ? QString() : call.result.mid(bar);
                if (error != QLatin1String("|E2BIG") || call.consumed == 0)
                    break;
            }
            const QString result = QString::fromLatin1(written.toHex());
            if (error == QLatin1String("|E2BIG")) {
                // The next character does not fit; four bytes hold any.
                QVERIFY2(size < 4 && expected.startsWith(result), qPrintable(at));
                continue;
            }
            if (error.startsWith(QLatin1String("|EILSEQ")))
                error = QStringLiteral("|EILSEQ@") + QString::number(done);
            QVERIFY2(result + error == expected,
                     qPrintable(at + QStringLiteral(": ") + result + error));
        }
    }
    iconv_close(cd);
}

// The names zbar opens, and names no converter has.
void Tst_iconv::opening_data() {
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<bool>("opens");
    for (const char* name : {"UTF-8", "SJIS", "BIG-5", "CP437"})
        QTest::newRow(name) << QByteArray(name) << true;
    for (int part = 1; part <= 16; ++part) {
        if (part != 12)
            QTest::addRow("ISO8859-%d", part)
                << QByteArray("ISO8859-") + QByteArray::number(part) << true;
    }
    for (const char* name :
         {"ISO8859-12", "ISO8859-0", "ISO8859-17", "ISO8859-", "ISO8859", "NO-SUCH-CHARSET"})
        QTest::newRow(name) << QByteArray(name) << false;
}

void Tst_iconv::opening() {
    QFETCH(QByteArray, charset);
    QFETCH(bool, opens);
    errno = 0;
    const iconv_t cd = iconv_open("UTF-8", charset.constData());
    QCOMPARE(cd != reinterpret_cast<iconv_t>(-1), opens);
    if (!opens) {
        QCOMPARE(errno, EINVAL);
        return;
    }
    // No shift state: a reset, with or without an output buffer, writes nothing.
    QCOMPARE(iconv(cd, nullptr, nullptr, nullptr, nullptr), size_t(0));
    char out[4] = {'x', 'x', 'x', 'x'};
    char* out_p = out;
    size_t out_left = sizeof out;
    QCOMPARE(iconv(cd, nullptr, nullptr, &out_p, &out_left), size_t(0));
    QCOMPARE(out_left, sizeof out);
    QCOMPARE(iconv_close(cd), 0);
}

QTEST_GUILESS_MAIN(Tst_iconv)
#include "tst_iconv.moc"
