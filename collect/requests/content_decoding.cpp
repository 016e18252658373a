#include "content_decoding.h"

#include "http_client.h"

#include <QList>
#include <zlib.h>

namespace lumotra {

namespace {

enum class Inflated { whole, cut_short, broken, too_big };

// Inflates one stream from `z`'s input onto `out`. window_bits: 15 + 32 reads a gzip or a
// zlib wrapper; -15 a raw deflate stream. A stream that ends before its end mark (or before
// the gzip trailer) keeps what it gave. `out` never grows past the body limit.
Inflated inflate_stream(z_stream& z, QByteArray& out) {
    char chunk[64 * 1024];
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        const int rc = inflate(&z, Z_NO_FLUSH);
        const qsizetype produced = static_cast<qsizetype>(sizeof chunk - z.avail_out);
        if (produced > max_body_bytes - out.size())
            return Inflated::too_big; // a bomb
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            return Inflated::broken; // data that is not what it says
        out.append(chunk, produced);
        if (rc == Z_STREAM_END)
            return Inflated::whole;
        if (z.avail_in == 0 && produced < qsizetype(sizeof chunk))
            return Inflated::cut_short; // all input taken, no more output to come
    }
}

// The first stream of `in`; with `members`, a gzip body's further members too (RFC 1952
// reads a body as a series of members). Once a member has come whole, whatever follows it
// that is not a further member ends the body there, as HTTP clients read it (urllib3's
// decoder: "trailing garbage"): a stray line break or a broken member after the page does
// not lose the page. A member cut short keeps what came of it, as the first one does.
Inflated inflate_all(const QByteArray& in, int window_bits, bool members, QByteArray& out) {
    z_stream z{};
    if (inflateInit2(&z, window_bits) != Z_OK)
        return Inflated::broken;
    out.clear();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    z.avail_in = static_cast<uInt>(in.size());
    Inflated result = inflate_stream(z, out);
    while (members && result == Inflated::whole && z.avail_in > 0) {
        if (z.avail_in < 2 || z.next_in[0] != 0x1f || z.next_in[1] != 0x8b ||
            inflateReset2(&z, 16 + 15) != Z_OK)
            break; // not a member: the body ends with the last whole one
        const qsizetype before = out.size();
        result = inflate_stream(z, out);
        if (result == Inflated::broken) {
            out.truncate(before); // nothing of a broken member counts
            result = Inflated::whole;
            break;
        }
    }
    inflateEnd(&z);
    return result;
}

std::optional<QByteArray> undo(const QByteArray& coding, const QByteArray& data) {
    QByteArray out;
    const auto read = [&out](Inflated result) -> std::optional<QByteArray> {
        if (result == Inflated::broken || result == Inflated::too_big)
            return std::nullopt;
        return std::move(out);
    };
    if (coding == "gzip" || coding == "x-gzip")
        return read(inflate_all(data, 15 + 32, true, out));
    if (coding == "deflate") {
        // HTTP's deflate is zlib-wrapped, but some servers send the raw stream.
        const Inflated wrapped = inflate_all(data, 15 + 32, false, out);
        if (wrapped != Inflated::broken)
            return read(wrapped);
        return read(inflate_all(data, -15, false, out));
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
