// zbar's iconv on Windows, over the system's code pages. Only what zbar asks for: conversion to
// UTF-8 from UTF-8, ISO 8859-1..16, Shift JIS, Big5 and CP437. Strict like GNU iconv: input that
// is not valid in its code page fails with EILSEQ, and so does a private-use result of code
// pages 932 and 950, which is how they answer bytes of another charset (Shift JIS in Big5, say).
#include "iconv.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <windows.h>

namespace {

struct Converter {
    UINT code_page;
};

std::string normalised(const char* name) {
    std::string out;
    for (const char* p = name; p && *p; ++p) {
        if (*p != '-' && *p != '_')
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    return out;
}

UINT code_page_of(const std::string& name) {
    if (name == "UTF8")
        return CP_UTF8;
    if (name == "SJIS" || name == "SHIFTJIS")
        return 932;
    if (name == "BIG5")
        return 950;
    if (name == "CP437")
        return 437;
    if (name.rfind("ISO8859", 0) == 0) {
        static const UINT iso[17] = {0,     28591, 28592, 28593, 28594, 28595, 28596, 28597, 28598,
                                     28599, 28600, 874,   0,     28603, 28604, 28605, 28606};
        const std::string n = name.substr(7);
        if (n.empty() || n.size() > 2 || !std::isdigit(static_cast<unsigned char>(n[0])))
            return 0;
        const int i = std::atoi(n.c_str());
        return i >= 1 && i <= 16 ? iso[i] : 0;
    }
    return 0;
}

bool private_use(wchar_t c) {
    return c >= 0xE000 && c <= 0xF8FF;
}

// Elsewhere private use is valid text: UTF-8 may carry it.
bool rejects_private_use(UINT code_page) {
    return code_page == 932 || code_page == 950;
}

} // namespace

extern "C" iconv_t iconv_open(const char* tocode, const char* fromcode) {
    const UINT from = code_page_of(normalised(fromcode));
    if (normalised(tocode) != "UTF8" || from == 0 || !IsValidCodePage(from)) {
        errno = EINVAL;
        return reinterpret_cast<iconv_t>(-1);
    }
    return new Converter{from};
}

extern "C" int iconv_close(iconv_t cd) {
    delete static_cast<Converter*>(cd);
    return 0;
}

extern "C" size_t iconv(iconv_t cd, char** inbuf, size_t* inbytesleft, char** outbuf,
                        size_t* outbytesleft) {
    if (!inbuf || !*inbuf || !inbytesleft || *inbytesleft == 0)
        return 0; // no shift state to reset
    if (*inbytesleft > 0x7FFFFFFF || !outbuf || !*outbuf || !outbytesleft) {
        errno = EINVAL;
        return static_cast<size_t>(-1);
    }
    const auto* conv = static_cast<Converter*>(cd);
    const int in_size = static_cast<int>(*inbytesleft);
    const int wide_size =
        MultiByteToWideChar(conv->code_page, MB_ERR_INVALID_CHARS, *inbuf, in_size, nullptr, 0);
    if (wide_size <= 0) {
        errno = EILSEQ;
        return static_cast<size_t>(-1);
    }
    std::wstring wide(static_cast<size_t>(wide_size), L'\0');
    MultiByteToWideChar(conv->code_page, MB_ERR_INVALID_CHARS, *inbuf, in_size, wide.data(),
                        wide_size);
    for (wchar_t c : wide) {
        if (rejects_private_use(conv->code_page) && private_use(c)) {
            errno = EILSEQ;
            return static_cast<size_t>(-1);
        }
    }
    const int out_size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), wide_size,
                                             nullptr, 0, nullptr, nullptr);
    if (out_size <= 0) {
        errno = EILSEQ;
        return static_cast<size_t>(-1);
    }
    if (static_cast<size_t>(out_size) > *outbytesleft) {
        errno = E2BIG; // nothing is consumed; zbar's buffers are sized so this does not happen
        return static_cast<size_t>(-1);
    }
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), wide_size, *outbuf, out_size,
                        nullptr, nullptr);
    *inbuf += *inbytesleft;
    *inbytesleft = 0;
    *outbuf += out_size;
    *outbytesleft -= static_cast<size_t>(out_size);
    return 0;
}
