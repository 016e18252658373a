#pragma once

#include "picture_scan.h"

namespace lumotra {

// Decodes and scans a small picture of every format once, so that whatever the decoders load
// from disk the first time (Qt's format plugins, its handlers' tables) is loaded before the
// worker may open nothing. The formats whose picture was read; all of them in a sound install.
int warm_up_decoders(Picture_reader& reader);
inline constexpr int warm_up_formats = 5;

} // namespace lumotra
