#include "query_encoding.h"

#include <memory>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

namespace lumotra {

namespace {

struct Converter_closer {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

bool is_ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

} // namespace

QByteArray percent_encode(const QByteArray& bytes, const QByteArray& keep) {
    static constexpr char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (char c : bytes) {
        if (is_ascii_alnum(c) || keep.contains(c)) {
            out.append(c);
        } else {
            const auto b = static_cast<unsigned char>(c);
            out.append('%');
            out.append(hex[b >> 4]);
            out.append(hex[b & 0x0F]);
        }
    }
    return out;
}

QByteArray encode_forum_name(const QString& name) {
    return percent_encode(name.toUtf8(), QByteArrayLiteral("-._~"));
}

// Code page 936 goes beyond strict GBK: the euro sign on the single byte 0x80, the private-use
// characters U+E000..U+E864 on user-defined codes, and U+F8F5 on the single byte 0xFF. Strict
// GBK has none of them (nor any other private-use character).
bool outside_strict_gbk(QChar c) {
    const char16_t u = c.unicode();
    return u == 0x20AC || (u >= 0xE000 && u <= 0xF8FF);
}

std::optional<QByteArray> encode_gbk(const QString& text) {
    for (QChar c : text) {
        if (outside_strict_gbk(c))
            return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, Converter_closer> conv(ucnv_open("GBK", &status));
    if (U_FAILURE(status) || !conv)
        return std::nullopt;
    ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                          &status);
    if (U_FAILURE(status))
        return std::nullopt;
    QByteArray out(text.size() * 2 + 8, Qt::Uninitialized);
    const int32_t n = ucnv_fromUChars(conv.get(), out.data(), static_cast<int32_t>(out.size()),
                                      reinterpret_cast<const UChar*>(text.constData()),
                                      static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    out.truncate(n);
    // ICU drops default-ignorable characters it has no code for (a soft hyphen, a zero-width
    // space) instead of failing; only bytes that decode back to the whole text count.
    QString back(out.size() + 1, Qt::Uninitialized);
    const int32_t m = ucnv_toUChars(conv.get(), reinterpret_cast<UChar*>(back.data()),
                                    static_cast<int32_t>(back.size()), out.constData(),
                                    static_cast<int32_t>(out.size()), &status);
    if (U_FAILURE(status) || QStringView(back).left(m) != text)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> encode_keyword(const QString& keyword) {
    const std::optional<QByteArray> gbk = encode_gbk(keyword);
    if (!gbk)
        return std::nullopt;
    return percent_encode(*gbk, QByteArrayLiteral("-._~/"));
}

} // namespace lumotra
