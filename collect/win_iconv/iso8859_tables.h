// The ISO 8859 parts, which win_iconv reads by table: Windows lacks code pages for 10, 14 and
// 16, and reads 7, 8 and 11 by older or other tables.
#ifndef LUMOTRA_ISO8859_TABLES_H
#define LUMOTRA_ISO8859_TABLES_H

// The characters of bytes 0xA0..0xFF of ISO 8859-part (96 of them, 0 where the part has
// none), or nullptr for a part there is none of (12, or out of 1..16). Bytes below 0xA0 are ASCII
// and the C1 controls in every part.
const char16_t* iso8859_upper_half(int part);

#endif
