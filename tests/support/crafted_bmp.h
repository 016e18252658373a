#pragma once

#include <QByteArray>

namespace lumotra::test {

// An all-white 1-bit BMP (black is colour 0) whose pixel offset is 0 and whose header
// declares 256 colours: the offset alone says the file holds all its rows, but the decoder
// reads them from after the headers and the colour table, and so runs 1,078 bytes short.
QByteArray bmp_with_offset_before_its_colours(int width = 96, int height = 240);

// An 8-bit BMP with a table of two colours, black and white, whose pixels name every index
// from 0 to 255 in turn: the indices past the table name no colour the file gives.
QByteArray bmp_with_indices_past_its_colours(int width = 96, int height = 96);

} // namespace lumotra::test
