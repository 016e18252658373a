#pragma once

#include <cstddef>
#include <cstdint>

namespace lumotra {

// What one picture may cost to check. A picture is decoded and scanned whole on one of a few
// picture turns, so one that takes seconds holds up every worker behind it.
namespace picture_bounds {

// 4096 x 4096: far above any forum picture (asked for 580 pixels wide) and above a phone
// photo (12 megapixels). zbar takes 0.15 to 0.4 s a megapixel of noise, its worst case, on the
// 2-core machines here: 2.5 to 6 s for the largest picture.
inline constexpr std::int64_t max_pixels = 4096 * 4096;
// A Huffman-coded JPEG spends at least a bit on each 8x8 block, at most 512 pixels a byte;
// real PNGs of codes and flat screenshots stay under 400. Arithmetic coding or deflate can
// claim far more, which only a picture made to cost is worth.
inline constexpr std::int64_t max_pixels_per_byte = 1000;
// Up to 2048 x 2048 a picture costs a quarter of the largest at most, whatever its bytes: a
// blank one, or a 1-bit PNG of a code with a wide margin, compresses to almost nothing.
inline constexpr std::int64_t pixels_always_allowed = 2048 * 2048;
// A check's peak memory: the decoded picture, its 32-bit conversion and the grey copy.
inline constexpr std::size_t max_memory = std::size_t{256} << 20;
// Real encoders write a dozen scans at most (libjpeg's progression 10, 6 for grey); each scan
// goes over the whole picture again, about 8 ms at 4096 x 4096 here.
inline constexpr int max_jpeg_scans = 32;

} // namespace picture_bounds

// Whether a picture of this size, from this many bytes, is worth decoding.
bool pixels_within_bounds(std::int64_t width, std::int64_t height, std::int64_t bytes);

} // namespace lumotra
