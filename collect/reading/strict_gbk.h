#pragma once

#include <QByteArray>
#include <QString>

namespace lumotra {

// True for the labels of GBK proper ("GBK", "x-gbk", "CP936", "windows-936", "MS936").
bool is_gbk_label(const QByteArray& charset);

// Decodes strict GBK: code page 936 without what it adds to GBK (the euro sign on 0x80,
// U+F8F5 on 0xFF, private-use characters on the user-defined codes). A byte pair outside the
// table gives U+FFFD for its first byte, and the second byte is read again on its own, so a
// stray lead byte never swallows the ASCII character after it. Never fails.
QString decode_strict_gbk(const QByteArray& bytes);

// The character of the pair (lead, trail) in strict GBK, or 0 when it has none.
char16_t strict_gbk_pair(unsigned char lead, unsigned char trail);

} // namespace lumotra
