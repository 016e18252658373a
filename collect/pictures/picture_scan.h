#pragma once

#include <QByteArray>
#include <QList>
#include <optional>
#include <vector>

namespace lumotra {

// An 8-bit grey picture with rows packed tightly (stride == width), as zbar's Y800 wants.
struct Grey_picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
};

// Decodes any common picture format, recognised from the content. Nothing when the bytes
// are no picture, or one too large to decode safely.
std::optional<Grey_picture> decode_grey(const QByteArray& bytes);

// The data bytes of every symbol zbar finds, in zbar's order, with zbar in its default
// configuration (every symbology it enables by default).
QList<QByteArray> scan_symbols(const Grey_picture& picture);

} // namespace lumotra
