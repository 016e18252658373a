#pragma once

#include <QByteArray>

namespace lumotra::test {

// zlib's deflate at its fastest. window_bits 31: a gzip wrapper; 15: a zlib wrapper (HTTP's
// "deflate"); -15: the raw stream some servers send as "deflate".
QByteArray compress(const QByteArray& data, int window_bits);

} // namespace lumotra::test
