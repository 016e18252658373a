// Page reading: a body of any bytes, decoded by one of the ways the site's answers arrive,
// then every pattern over it, as the flows use them.
#include "page_patterns.h"
#include "page_text.h"
#include "query_encoding.h"

#include <QCoreApplication>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    static const QString types[] = {
        QStringLiteral("text/html; charset=UTF-8"), QStringLiteral("text/html; charset=GBK"),
        QStringLiteral("text/html"), QString(), QStringLiteral("text/html; charset=\"x-unknown\"")};
    const QByteArray body(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const QString text = lumotra::decode_page(body, types[data[0] % 5]);

    for (const QString& entry : lumotra::list_entries(text))
        (void)lumotra::entry_link(entry);
    for (const QString& tail : lumotra::tail_fragments(text))
        (void)lumotra::first_date(tail);
    const QStringList blocks = lumotra::content_blocks(text);
    static const QRegularExpression pictures =
        lumotra::picture_pattern(QStringLiteral("http://tiebapic.baidu.com"));
    if (!blocks.isEmpty())
        (void)lumotra::picture_signs(pictures, blocks.first());
    if (const auto block = lumotra::first_loose_content_block(text))
        (void)lumotra::picture_signs(pictures, *block);
    for (const lumotra::Search_result& r : lumotra::search_results(text))
        (void)lumotra::first_date(r.date_text);
    (void)lumotra::picture_signs(pictures, text);
    const QString line = text.left(64);
    (void)lumotra::encode_forum_name(line);
    (void)lumotra::encode_keyword(line);
    return 0;
}
