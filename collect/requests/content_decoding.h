#pragma once

#include <QByteArray>
#include <optional>

namespace lumotra {

// Undoes a response's Content-Encoding: "gzip" (or "x-gzip"), "deflate" (zlib-wrapped or
// raw), "identity" or "none"; a list is undone from its last coding back. An empty body is an
// empty body whatever its label. A stream cut short reads as what came of it; a gzip body
// ends with its last whole member when what follows is no further member. Nothing when the
// data is broken from the start, a coding is unknown, or the decoded body would pass
// max_body_bytes.
std::optional<QByteArray> decode_content(const QByteArray& body, const QByteArray& encoding);

} // namespace lumotra
