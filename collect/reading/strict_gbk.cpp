/*
 * Decodes GBK bytes through a table of two-byte codes that is filled on the first pair looked up
 * and then shared by later calls. The decoder copies bytes below 0x80 as they are and passes any
 * other byte, with the one after it, to the pair lookup. A zero from the lookup means no
 * character, and the decoder writes U+FFFD for it.
 */
#include "strict_gbk.h"

#include <array>
#include <memory>
#include <unicode/ucnv.h>

namespace lumotra {

namespace {

constexpr int first_lead = 0x81, leads = 0xFE - first_lead + 1;
constexpr int first_trail = 0x40, trails = 0xFE - first_trail + 1;

struct Converter_closer {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

bool private_use(char16_t c) {
    return c >= 0xE000 && c <= 0xF8FF;
}

// Every two-byte code of GBK, read once from ICU's code page 936 and stripped of its
// private-use mappings (the user-defined areas), which strict GBK does not have.
struct Gbk_table {
    // Rows go by lead byte, 191 trails each: 0xB0 0xA1 sits at 47 * 191 + 97 = 9074.
    std::array<char16_t, leads * trails> pairs{};

    Gbk_table() {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UConverter, Converter_closer> conv(ucnv_open("GBK", &status));
        // The table then stays all zero, so every pair decodes as having no character.
        if (U_FAILURE(status))
            return;
        ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                            &status);
        for (int lead = first_lead; lead < first_lead + leads; ++lead) {
            for (int trail = first_trail; trail < first_trail + trails; ++trail) {
                // 0x7F is no trail byte; its column stays zero, which keeps the index arithmetic
                // free of gaps.
                if (trail == 0x7F)
                    continue;
                const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                UChar out[4];
                status = U_ZERO_ERROR;
                ucnv_resetToUnicode(conv.get());
                const int32_t n = ucnv_toUChars(conv.get(), out, 4, in, 2, &status);
                // Exactly one unit must come out, and neither a substitution character nor half a
                // surrogate pair.
                if (U_SUCCESS(status) && n == 1 && out[0] != 0xFFFD && out[0] != 0x1A &&
                    !private_use(out[0]) && (out[0] & 0xF800) != 0xD800)
                    pairs[(lead - first_lead) * trails + (trail - first_trail)] = out[0];
            }
        }
    }
};

const Gbk_table& table() {
    static const Gbk_table t;
    return t;
}

} // namespace

bool is_gbk_label(const QByteArray& charset) {
    const QByteArray c = charset.trimmed().toLower();
    return c == "gbk" || c == "x-gbk" || c == "cp936" || c == "windows-936" || c == "ms936";
}

char16_t strict_gbk_pair(unsigned char lead, unsigned char trail) {
    // Keeps the index inside the table, and turns away 0x80 and 0xFF as lead bytes.
    if (lead < first_lead || lead >= first_lead + leads || trail < first_trail ||
        trail >= first_trail + trails)
        return 0;
    return table().pairs[(lead - first_lead) * trails + (trail - first_trail)];
}

QString decode_strict_gbk(const QByteArray& bytes) {
    QString text(bytes.size(), Qt::Uninitialized); // one unit a byte at most
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype o = 0;
    for (qsizetype i = 0; i < n;) {
        if (in[i] < 0x80) {
            out[o++] = in[i++];
            continue;
        }
        // A lead byte at the very end has no partner and counts as unmapped.
        const char16_t c = i + 1 < n ? strict_gbk_pair(in[i], in[i + 1]) : 0;
        if (c) {
            out[o++] = c;
            i += 2;
        } else {
            out[o++] = 0xFFFD; // the next byte is read again on its own
            ++i;
        }
    }
    text.truncate(o);
    return text;
}

} // namespace lumotra
