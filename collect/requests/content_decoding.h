#pragma once

#include <QByteArray>
#include <optional>

namespace lumotra {

// Undoes a response's Content-Encoding ("gzip", "x-gzip", "deflate", "identity" or none; a
// list is undone from its last coding back). Nothing when the body is broken, the coding is
// unknown, or the decoded body would pass max_body_bytes.
std::optional<QByteArray> decode_content(const QByteArray& body, const QByteArray& encoding);

} // namespace lumotra
