#pragma once

#include "picture_scan.h"

namespace lumotra {

// Decodes and scans a small picture of every format once, and converts a character in every
// character set that zbar's QR text conversion opens, so that whatever the decoders and the
// conversion load the first time (code tables, conversion modules) is loaded before the
// worker may open nothing. The conversions stay open for the worker's life, so that nothing
// they loaded is let go. What was warmed up; everything in a sound install.
int warm_up_decoders(Picture_reader& reader);
inline constexpr int warm_up_formats = 5;
// The character sets: without an ECI designator zbar tries ISO8859-1, SJIS, UTF-8 and BIG-5;
// a designator names CP437 or one of ISO8859-1 to -16 (there is no -12).
inline constexpr const char* zbar_character_sets[] = {
    "ISO8859-1",  "SJIS",       "UTF-8",      "BIG-5",      "CP437",     "ISO8859-2", "ISO8859-3",
    "ISO8859-4",  "ISO8859-5",  "ISO8859-6",  "ISO8859-7",  "ISO8859-8", "ISO8859-9", "ISO8859-10",
    "ISO8859-11", "ISO8859-13", "ISO8859-14", "ISO8859-15", "ISO8859-16"};
inline constexpr int warm_up_character_sets =
    static_cast<int>(sizeof zbar_character_sets / sizeof zbar_character_sets[0]);
// Sets converted whose conversion failed to open; none in a sound install.
int warm_up_conversions();

} // namespace lumotra
