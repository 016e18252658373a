#pragma once

#include "page_text.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace lumotra {

// The `charset` parameter of a Content-Type value, unquoted; empty when there is none.
QByteArray charset_of(const QString& content_type);

// Decodes a page body the way a browser-like client does: the declared charset; ISO-8859-1
// for a text type that declares none; without any type (or with an unknown charset) a guess
// from the bytes: a byte-order mark, else valid UTF-8, else GB18030. Undecodable bytes
// become U+FFFD, so this never fails.
Page_text decode_page(const QByteArray& body, const QString& content_type);

// Decodes `bytes` in the named charset, replacing what does not decode. False when the
// charset is unknown.
bool decode_with_charset(const QByteArray& bytes, const QByteArray& charset, QString& out);

// True when `text` holds any UTF-16 surrogate unit (paired or not). Fast: pages from the
// decoder above almost never do, so their full validity check can be skipped.
bool holds_surrogates(QStringView text);

// True when `bytes` are well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(const QByteArray& bytes);

} // namespace lumotra
