// zbar's iconv on Windows. Only what zbar asks for: conversion to UTF-8 from UTF-8, Shift JIS,
// Big5 and CP437 over the system's code pages, and from ISO 8859-1..16 over the program's own
// tables (Windows lacks some parts and reads others by older tables). It behaves as GNU iconv
// does: one character at a time, stopping at the first it cannot convert, with the input and
// output just before it, and EILSEQ (not valid in the charset), EINVAL (the input ends inside
// a character) or E2BIG (the output buffer is full).
#include "iconv.h"
#include "iso8859_tables.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <windows.h>

namespace {

struct Converter {
    UINT code_page;             // 0 for a charset read by table
    const char16_t* upper_half; // that table: bytes 0xA0..0xFF of an ISO 8859 part
};

std::string normalised(const char* name) {
    std::string out;
    for (const char* p = name; p && *p; ++p) {
        if (*p != '-' && *p != '_')
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    return out;
}

// The ISO 8859 part a normalised name asks for, or 0.
int iso8859_part(const std::string& name) {
    if (name.rfind("ISO8859", 0) != 0)
        return 0;
    const std::string n = name.substr(7);
    if (n.empty() || n.size() > 2 || !std::isdigit(static_cast<unsigned char>(n[0])) ||
        !std::isdigit(static_cast<unsigned char>(n.back())))
        return 0;
    return std::atoi(n.c_str());
}

// Where a charset's characters come from; neither code page nor table for one zbar never
// asks for.
Converter converter_of(const std::string& name) {
    if (name == "UTF8")
        return {CP_UTF8, nullptr};
    if (name == "SJIS" || name == "SHIFTJIS")
        return {932, nullptr};
    if (name == "BIG5")
        return {950, nullptr};
    if (name == "CP437")
        return {437, nullptr};
    return {0, iso8859_upper_half(iso8859_part(name))};
}

// Code pages 932 and 950 answer bytes of another charset (Shift JIS in Big5, say) with
// private-use characters rather than an error: from them such a character means the text is
// not in that charset. Elsewhere private use is valid text.
bool rejects_private_use(UINT code_page) {
    return code_page == 932 || code_page == 950;
}

bool private_use(wchar_t c) {
    return c >= 0xE000 && c <= 0xF8FF;
}

// How many bytes the character starting with byte b takes; 0 when no character starts so.
size_t char_size(const Converter& conv, unsigned char b) {
    if (conv.code_page != CP_UTF8)
        return conv.code_page != 0 && IsDBCSLeadByteEx(conv.code_page, b) ? 2 : 1;
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF)
        return 2;
    if (b >= 0xE0 && b <= 0xEF)
        return 3;
    if (b >= 0xF0 && b <= 0xF4)
        return 4;
    return 0;
}

// The UTF-16 of the one character in bytes[0..size): its length (1, or 2 for a surrogate
// pair), or 0 when the bytes are not one valid character of the charset.
int decode(const Converter& conv, const char* bytes, size_t size, wchar_t (&wide)[2]) {
    if (conv.upper_half) {
        const auto b = static_cast<unsigned char>(bytes[0]);
        wide[0] = static_cast<wchar_t>(b < 0xA0 ? b : conv.upper_half[b - 0xA0]);
        return b < 0xA0 || wide[0] != 0 ? 1 : 0;
    }
    const int n = MultiByteToWideChar(conv.code_page, MB_ERR_INVALID_CHARS, bytes,
                                      static_cast<int>(size), wide, 2);
    if (n == 1) {
        if (rejects_private_use(conv.code_page) && private_use(wide[0]))
            return 0;
        // Code page 932 passes a lone 0x80 on as U+0080; Shift JIS has no such byte.
        return conv.code_page == 932 && wide[0] == 0x80 ? 0 : 1;
    }
    if (n == 2 && IS_HIGH_SURROGATE(wide[0]) && IS_LOW_SURROGATE(wide[1]))
        return 2;
    return 0; // an error, or bytes that made more than one character
}

// Whether the bytes[0..left) that end the input, too few for the character they start, are
// the beginning of a valid one: some byte repeated after them completes it.
bool completable(const Converter& conv, const char* bytes, size_t left, size_t size) {
    char whole[4];
    std::memcpy(whole, bytes, left);
    for (int fill = 0x40; fill <= 0xFE; ++fill) {
        std::memset(whole + left, fill, size - left);
        wchar_t wide[2];
        if (decode(conv, whole, size, wide) != 0)
            return true;
    }
    return false;
}

size_t fail(int error) {
    errno = error;
    return static_cast<size_t>(-1);
}

bool open_descriptor(iconv_t cd) {
    return cd != nullptr && cd != reinterpret_cast<iconv_t>(-1);
}

} // namespace

extern "C" iconv_t iconv_open(const char* tocode, const char* fromcode) {
    const Converter conv = converter_of(normalised(fromcode));
    const bool known = conv.upper_half || (conv.code_page != 0 && IsValidCodePage(conv.code_page));
    if (normalised(tocode) != "UTF8" || !known) {
        errno = EINVAL;
        return reinterpret_cast<iconv_t>(-1);
    }
    return new Converter(conv);
}

extern "C" int iconv_close(iconv_t cd) {
    if (!open_descriptor(cd)) {
        errno = EBADF;
        return -1;
    }
    delete static_cast<Converter*>(cd);
    return 0;
}

extern "C" size_t iconv(iconv_t cd, char** inbuf, size_t* inbytesleft, char** outbuf,
                        size_t* outbytesleft) {
    if (!open_descriptor(cd))
        return fail(EBADF);
    if (!inbuf || !*inbuf)
        return 0; // no shift state to reset or write out
    if (!inbytesleft || !outbuf || !*outbuf || !outbytesleft)
        return fail(EINVAL);
    const auto& conv = *static_cast<const Converter*>(cd);
    while (*inbytesleft > 0) {
        const size_t size = char_size(conv, static_cast<unsigned char>(**inbuf));
        if (size == 0)
            return fail(EILSEQ);
        if (size > *inbytesleft)
            return fail(completable(conv, *inbuf, *inbytesleft, size) ? EINVAL : EILSEQ);
        wchar_t wide[2];
        const int units = decode(conv, *inbuf, size, wide);
        if (units == 0)
            return fail(EILSEQ);
        char utf8[4];
        const int written = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, units, utf8,
                                                sizeof utf8, nullptr, nullptr);
        if (written <= 0)
            return fail(EILSEQ);
        if (static_cast<size_t>(written) > *outbytesleft)
            return fail(E2BIG);
        std::memcpy(*outbuf, utf8, static_cast<size_t>(written));
        *inbuf += size;
        *inbytesleft -= size;
        *outbuf += written;
        *outbytesleft -= static_cast<size_t>(written);
    }
    return 0;
}
