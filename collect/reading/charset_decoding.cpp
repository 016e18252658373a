#include "charset_decoding.h"

#include "strict_gbk.h"

#include <QStringDecoder>
#include <QStringList>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unicode/ucnv.h>

namespace lumotra {

namespace {

struct Converter_closer {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, Converter_closer>;

bool starts_with(const QByteArray& bytes, std::initializer_list<unsigned char> prefix) {
    if (bytes.size() < static_cast<qsizetype>(prefix.size()))
        return false;
    qsizetype i = 0;
    for (unsigned char c : prefix) {
        if (static_cast<unsigned char>(bytes[i++]) != c)
            return false;
    }
    return true;
}

QByteArray guess_charset(const QByteArray& body) {
    if (starts_with(body, {0xEF, 0xBB, 0xBF}))
        return "UTF-8";
    if (starts_with(body, {0xFF, 0xFE}))
        return "UTF-16LE";
    if (starts_with(body, {0xFE, 0xFF}))
        return "UTF-16BE";
    if (is_valid_utf8(body))
        return "UTF-8";
    return "GB18030";
}

// A few of ICU's converters (SCSU, for one) pass a lone surrogate through; the decoder's
// promise of valid UTF-16 turns each into U+FFFD, as for any other undecodable input.
void replace_lone_surrogates(QString& text) {
    if (!holds_surrogates(text))
        return;
    char16_t* p = reinterpret_cast<char16_t*>(text.data());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if ((p[i] & 0xFC00u) == 0xD800u && i + 1 < n && (p[i + 1] & 0xFC00u) == 0xDC00u)
            ++i; // a proper pair
        else if ((p[i] & 0xF800u) == 0xD800u)
            p[i] = 0xFFFD;
    }
}

} // namespace

QByteArray charset_of(const QString& content_type) {
    const QStringList parts = content_type.split(QLatin1Char(';'));
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString param = parts[i].trimmed();
        const qsizetype eq = param.indexOf(QLatin1Char('='));
        if (eq < 0 ||
            param.left(eq).trimmed().compare(QLatin1String("charset"), Qt::CaseInsensitive) != 0)
            continue;
        QString value = param.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) &&
            value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        return value.trimmed().toLatin1();
    }
    return {};
}

bool decode_with_charset(const QByteArray& bytes, const QByteArray& charset, QString& out) {
    if (charset.isEmpty() || bytes.size() > (INT32_MAX - 16) / 2)
        return false;
    if (is_gbk_label(charset)) {
        // ICU's "GBK" is code page 936 with its extras; the site's GBK is the strict one.
        out = decode_strict_gbk(bytes);
        return true;
    }
    UErrorCode status = U_ZERO_ERROR;
    Converter conv(ucnv_open(charset.constData(), &status));
    if (U_FAILURE(status) || !conv)
        return false;
    // The default to-Unicode callback substitutes U+FFFD for bytes that do not decode.
    const int32_t capacity = bytes.size() * 2 + 16; // UTF-16 never needs more than 2 units a byte
    QString text(capacity, Qt::Uninitialized);
    status = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(conv.get(), reinterpret_cast<UChar*>(text.data()), capacity,
                                    bytes.constData(), static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status))
        return false;
    text.truncate(n);
    replace_lone_surrogates(text);
    out = std::move(text);
    return true;
}

// Every branch yields valid UTF-16: what ICU's converters cannot decode becomes U+FFFD, a lone
// surrogate too, and Latin-1 maps each byte to one BMP character.
Page_text decode_page(const QByteArray& body, const QString& content_type) {
    QString text;
    const QByteArray declared = charset_of(content_type);
    if (decode_with_charset(body, declared, text))
        return Page_text::from_decoder(std::move(text));
    const QString type = content_type.trimmed().toLower();
    if (declared.isEmpty() && type.startsWith(QLatin1String("text/")))
        return Page_text::from_decoder(QString::fromLatin1(body));
    if (decode_with_charset(body, guess_charset(body), text))
        return Page_text::from_decoder(std::move(text));
    return Page_text::from_decoder(QString::fromLatin1(body));
}

bool holds_surrogates(QStringView text) {
    // Four UTF-16 units at a time: a lane is a surrogate when its top five bits are 11011.
    // (x - 1) & ~x & high-bit finds a zero lane exactly (the classic SWAR test).
    constexpr quint64 mask = 0xF800F800F800F800ull, surrogate = 0xD800D800D800D800ull;
    constexpr quint64 ones = 0x0001000100010001ull, highs = 0x8000800080008000ull;
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        quint64 w;
        std::memcpy(&w, p + i, sizeof w);
        const quint64 t = (w & mask) ^ surrogate;
        if ((t - ones) & ~t & highs)
            return true;
    }
    for (; i < n; ++i) {
        if ((p[i] & 0xF800u) == 0xD800u)
            return true;
    }
    return false;
}

bool is_valid_utf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

} // namespace lumotra
