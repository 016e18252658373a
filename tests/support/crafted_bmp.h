#pragma once

#include <QByteArray>

namespace lumotra::test {

// An all-white 1-bit BMP (black is colour 0) of 96 x 240 whose pixel offset is 0 and whose header
// declares 256 colours: the offset alone says the file holds all its rows, but the decoder reads
// them from after the colour table, and so runs short by 1,160 bytes.
QByteArray bmp_with_offset_before_its_colours();

} // namespace lumotra::test
