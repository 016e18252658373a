#include "crafted_bmp.h"

#include <cstdint>

namespace lumotra::test {

namespace {

void append_le(QByteArray& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

} // namespace

QByteArray bmp_with_offset_before_its_colours(int width, int height) {
    constexpr int colours = 256;
    const int stride = (width + 31) / 32 * 4;
    const int size = stride * height; // the offset plus the rows fit, just
    QByteArray out("BM");
    append_le(out, size, 4);
    append_le(out, 0, 4); // reserved
    append_le(out, 0, 4); // pixel data at 0
    append_le(out, 40, 4);
    append_le(out, width, 4);
    append_le(out, height, 4);
    append_le(out, 1, 2); // planes
    append_le(out, 1, 2); // bits a pixel
    append_le(out, 0, 4); // uncompressed
    append_le(out, 0, 4); // image size
    append_le(out, 0, 4); // pixels a metre
    append_le(out, 0, 4);
    append_le(out, colours, 4);
    append_le(out, 0, 4); // important colours
    for (int i = 0; i < colours; ++i)
        append_le(out, i == 1 ? 0xFFFFFF : 0, 4); // every pixel is colour 1, white
    out.append(size - out.size(), '\xFF');
    return out;
}

} // namespace lumotra::test
