#pragma once

#include <QByteArray>

namespace lumotra {

// The formats forum pictures come in. Anything else is no picture, whatever a decoder would
// make of it.
enum class Picture_format { none, jpeg, png, gif, webp, bmp };

// The format named by the file's first bytes.
Picture_format picture_format_of(const QByteArray& bytes);

// The name Qt's reader knows the format by.
const char* qt_format_name(Picture_format format);

// An uncompressed BMP whose pixel rows are all there. Qt's BMP decoder leaves the rows of a
// short file, and the pixels an RLE file skips, as the allocator handed them over.
bool is_whole_bmp(const QByteArray& bytes);

} // namespace lumotra
