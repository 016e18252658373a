#include "content_decoding.h"

#include "http_client.h"

#include <QList>
#include <zlib.h>

namespace lumotra {

namespace {

enum class Inflated { whole, cut_short, broken };

// window_bits: 15 + 32 reads a gzip or a zlib wrapper; -15 a raw deflate stream. A stream
// that ends before its end mark (or before the gzip trailer) keeps what it gave.
Inflated inflate_all(const QByteArray& in, int window_bits, QByteArray& out) {
    z_stream z{};
    if (inflateInit2(&z, window_bits) != Z_OK)
        return Inflated::broken;
    out.clear();
    char chunk[64 * 1024];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    z.avail_in = static_cast<uInt>(in.size());
    Inflated result = Inflated::whole;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        const int rc = inflate(&z, Z_NO_FLUSH);
        const qsizetype produced = static_cast<qsizetype>(sizeof chunk - z.avail_out);
        if (produced > max_body_bytes - out.size() ||
            (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)) {
            result = Inflated::broken; // a bomb, or data that is not what it says
            break;
        }
        out.append(chunk, produced);
        if (rc == Z_STREAM_END)
            break; // anything after the first stream is not looked at
        if (z.avail_in == 0 && produced < qsizetype(sizeof chunk)) {
            result = Inflated::cut_short; // all input taken, no more output to come
            break;
        }
    }
    inflateEnd(&z);
    return result;
}

std::optional<QByteArray> undo(const QByteArray& coding, const QByteArray& data) {
    QByteArray out;
    if (coding == "gzip" || coding == "x-gzip") {
        if (inflate_all(data, 15 + 32, out) == Inflated::broken)
            return std::nullopt;
        return out;
    }
    if (coding == "deflate") {
        // HTTP's deflate is zlib-wrapped, but some servers send the raw stream.
        if (inflate_all(data, 15 + 32, out) != Inflated::broken)
            return out;
        if (inflate_all(data, -15, out) == Inflated::broken)
            return std::nullopt;
        return out;
    }
    return std::nullopt; // a coding nobody asked for
}

} // namespace

std::optional<QByteArray> decode_content(const QByteArray& body, const QByteArray& encoding) {
    if (body.size() > max_body_bytes || static_cast<quint64>(body.size()) > UINT32_MAX)
        return std::nullopt;
    QList<QByteArray> codings = encoding.split(',');
    QByteArray data = body;
    for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
        if (data.isEmpty())
            break; // nothing to undo: an empty page whatever its label
        const QByteArray coding = it->trimmed().toLower();
        if (coding.isEmpty() || coding == "identity" || coding == "none")
            continue;
        std::optional<QByteArray> decoded = undo(coding, data);
        if (!decoded)
            return std::nullopt;
        data = std::move(*decoded);
    }
    return data;
}

} // namespace lumotra
