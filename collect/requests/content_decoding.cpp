#include "content_decoding.h"

#include "http_client.h"

#include <QList>
#include <zlib.h>

namespace lumotra {

namespace {

// window_bits: 15 + 32 reads a gzip or a zlib wrapper; -15 a raw deflate stream.
std::optional<QByteArray> inflate_all(const QByteArray& in, int window_bits) {
    z_stream z{};
    if (inflateInit2(&z, window_bits) != Z_OK)
        return std::nullopt;
    QByteArray out;
    char chunk[64 * 1024];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    z.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        const qsizetype produced = static_cast<qsizetype>(sizeof chunk - z.avail_out);
        if ((rc != Z_OK && rc != Z_STREAM_END) || produced > max_body_bytes - out.size() ||
            (rc == Z_OK && produced == 0 && z.avail_in == 0)) {
            inflateEnd(&z); // broken, cut short, or a bomb
            return std::nullopt;
        }
        out.append(chunk, produced);
    }
    inflateEnd(&z);
    return out;
}

} // namespace

std::optional<QByteArray> decode_content(const QByteArray& body, const QByteArray& encoding) {
    if (body.size() > max_body_bytes || static_cast<quint64>(body.size()) > UINT32_MAX)
        return std::nullopt;
    QList<QByteArray> codings = encoding.split(',');
    QByteArray data = body;
    for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
        const QByteArray coding = it->trimmed().toLower();
        if (coding.isEmpty() || coding == "identity")
            continue;
        std::optional<QByteArray> decoded;
        if (coding == "gzip" || coding == "x-gzip") {
            decoded = inflate_all(data, 15 + 32);
        } else if (coding == "deflate") {
            // HTTP's deflate is zlib-wrapped, but some servers send the raw stream.
            decoded = inflate_all(data, 15 + 32);
            if (!decoded)
                decoded = inflate_all(data, -15);
        }
        if (!decoded)
            return std::nullopt;
        data = std::move(*decoded);
    }
    return data;
}

} // namespace lumotra
