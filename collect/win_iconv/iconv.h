// The iconv interface zbar converts QR text with, served on Windows by the program's own
// converter over Windows code pages (win_iconv.cpp). Conversions are strict: a byte sequence
// that is not valid in the source charset fails with EILSEQ, as GNU iconv does.
#ifndef LUMOTRA_WIN_ICONV_H
#define LUMOTRA_WIN_ICONV_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* iconv_t;

iconv_t iconv_open(const char* tocode, const char* fromcode);
size_t iconv(iconv_t cd, char** inbuf, size_t* inbytesleft, char** outbuf, size_t* outbytesleft);
int iconv_close(iconv_t cd);

#ifdef __cplusplus
}
#endif

#endif
