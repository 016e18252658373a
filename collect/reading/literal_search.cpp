/*
 * Searches text for a needle by testing two of its characters at a fixed distance, then comparing
 * in full where both agree. The constructor picks the second character once; find() only reads
 * that choice. Without SSE2, or for a needle under two units, Qt's indexOf does the search.
 */
#include "literal_search.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define LUMOTRA_HAVE_SSE2 1
#endif

namespace lumotra {

namespace {

// Characters so common in HTML that they filter nothing out.
bool common_in_html(QChar c) {
    return QStringView(u"<>\"'=/ \n\t-").contains(c);
}

} // namespace

Literal_search::Literal_search(QString needle) : needle_(std::move(needle)) {
    second_ = needle_.size() - 1;
    // Walks back from the end past common characters, stopping at offset 1 at the latest: href="
    // skips the quote and '=' and settles on 'f', offset 3.
    while (second_ > 1 && common_in_html(needle_[second_]))
        --second_;
    if (second_ < 0)
        second_ = 0;
}

qsizetype Literal_search::find(QStringView text, qsizetype from) const {
    const qsizetype n = needle_.size();
    if (n == 0)
        return from <= text.size() ? from : -1;
    // Subtracting keeps the sum from overflowing; a start beyond the end gives a negative right
    // side, so it fails here too.
    if (from < 0 || n > text.size() - from)
        return -1;
#ifdef LUMOTRA_HAVE_SSE2
    if (n >= 2) {
        const char16_t* t = text.utf16();
        const char16_t* p = reinterpret_cast<const char16_t*>(needle_.utf16());
        const __m128i first = _mm_set1_epi16(static_cast<short>(p[0]));
        const __m128i second = _mm_set1_epi16(static_cast<short>(p[second_]));
        const qsizetype last_start = text.size() - n; // the last position a match can start
        qsizetype i = from;
        // All eight starts must be possible ones, which also keeps the load at second_ inside the
        // text.
        for (; i + 8 <= last_start + 1; i += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + second_));
            unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_and_si128(_mm_cmpeq_epi16(a, first), _mm_cmpeq_epi16(b, second))));
            while (mask) {
                // Each matching unit sets two mask bits: lane 3 gives bits 6 and 7, so bit is 6
                // and the start i + 3.
                const int bit = __builtin_ctz(mask);
                const qsizetype at = i + bit / 2;
                if (std::memcmp(t + at, p, static_cast<size_t>(n) * sizeof(char16_t)) == 0)
                    return at;
                mask &= ~(3u << bit);
            }
        }
        for (; i <= last_start; ++i) {
            if (t[i] == p[0] && t[i + second_] == p[second_] &&
                std::memcmp(t + i, p, static_cast<size_t>(n) * sizeof(char16_t)) == 0)
                return i;
        }
        return -1;
    }
#endif
    return text.indexOf(needle_, from);
}

} // namespace lumotra
