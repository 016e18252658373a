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

QByteArray bmp_with_indices_past_its_colours(int width, int height) {
    constexpr int colours = 2;
    const int stride = (width + 3) / 4 * 4;
    const int offset = 14 + 40 + 4 * colours;
    QByteArray out("BM");
    append_le(out, offset + stride * height, 4);
    append_le(out, 0, 4); // reserved
    append_le(out, offset, 4);
    append_le(out, 40, 4);
    append_le(out, width, 4);
    append_le(out, height, 4);
    append_le(out, 1, 2); // planes
    append_le(out, 8, 2); // bits a pixel
    append_le(out, 0, 4); // uncompressed
    append_le(out, stride * height, 4);
    append_le(out, 0, 4); // pixels a metre
    append_le(out, 0, 4);
    append_le(out, colours, 4);
    append_le(out, 0, 4); // important colours
    append_le(out, 0x000000, 4);
    append_le(out, 0xFFFFFF, 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            out.append(static_cast<char>((y * width + x) % 256));
        out.append(stride - width, '\0');
    }
    return out;
}

} // namespace lumotra::test
