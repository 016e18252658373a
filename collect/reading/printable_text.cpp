#include "printable_text.h"

#include "charset_decoding.h"

#include <QString>

namespace lumotra {

std::string printable_text(const QByteArray& bytes) {
    // The pages' decoder (ICU) gives U+FFFD for each maximal ill-formed part, as browsers
    // and Python do, overlong forms and encoded surrogates among them; a U+FFFD the bytes
    // held goes the same way.
    QString text;
    if (!decode_with_charset(bytes, "UTF-8", text))
        return std::string(static_cast<std::size_t>(bytes.size()), '?');
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || (u >= 0x7F && u <= 0x9F);
        out.append(control || u == 0xFFFD ? QChar(u'?') : c);
    }
    return out.toStdString();
}

} // namespace lumotra
