// Page reading: a body of any bytes, decoded by one of the ways the site's answers arrive,
// then every pattern over it, as the flows use them.
#include "charset_decoding.h"
#include "page_patterns.h"
#include "query_encoding.h"

#include <QCoreApplication>
#include <cstddef>
#include <cstdint>

// The first input byte picks the content type and the rest is the page body, so a one-byte input
// tests an empty page.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    static const QString types[] = {
        QStringLiteral("text/html; charset=UTF-8"), QStringLiteral("text/html; charset=GBK"),
        QStringLiteral("text/html"), QString(), QStringLiteral("text/html; charset=\"x-unknown\"")};
    const QByteArray body(reinterpret_cast<const char*>(data + 1),
                          static_cast<qsizetype>(size - 1));
    // Any byte maps to one of the five types: 7 % 5 = 2 gives text/html with no charset named.
    const lumotra::Page_text page = lumotra::decode_page(body, types[data[0] % 5]);
    const lumotra::Text_view text = page.view();
    lumotra::Page_reader reader;

    for (const lumotra::Text_view& entry : lumotra::list_entries(reader, text))
        (void)lumotra::entry_link(reader, entry);
    for (const lumotra::Text_view& tail : lumotra::tail_fragments(reader, text))
        (void)lumotra::first_date(reader, tail);
    const QList<lumotra::Text_view> blocks = lumotra::content_blocks(reader, text);
    // Static, so the pattern is built on the first input and reused for later ones.
    static const lumotra::Picture_pattern pictures(QStringLiteral("http://tiebapic.baidu.com"));
    // first() must not be called on an empty list, and many inputs yield no block.
    if (!blocks.isEmpty())
        (void)pictures.signs(reader, blocks.first());
    if (const auto block = lumotra::first_loose_content_block(reader, text))
        (void)pictures.signs(reader, *block);
    for (const lumotra::Search_result& r : lumotra::search_results(reader, text))
        (void)lumotra::first_date(reader, r.date_text);
    (void)pictures.signs(reader, text);
    // At most 64 UTF-16 units: the cut may split a surrogate pair, so the encoders can also meet a
    // lone half.
    const QString line = page.text().left(64);
    (void)lumotra::encode_forum_name(line);
    (void)lumotra::encode_keyword(line);
    return 0;
}
