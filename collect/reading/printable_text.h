#pragma once

#include <QByteArray>
#include <string>

namespace lumotra {

// Bytes from outside (a worker's output, an address from a page) as text that is safe to put
// on a terminal or in a log: UTF-8 with every C0 and C1 control, DEL and every byte that is
// not part of valid UTF-8 replaced by '?'. A line feed is a control too: the result is one
// line.
std::string printable_text(const QByteArray& bytes);

} // namespace lumotra
