#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

namespace lumotra::test {

// A group code whose text comes in one of the character sets that zbar's QR text conversion
// opens, and the text as UTF-8, as Python's codecs decode it.
struct Character_set_code {
    const char* name;
    QImage picture; // a forum picture holding the code
    QByteArray text;
};

// Shift-JIS in kanji mode, Big5 (which zbar recognises), and ECI designators for CP437 and
// three ISO 8859 parts.
QList<Character_set_code> character_set_codes();

} // namespace lumotra::test
