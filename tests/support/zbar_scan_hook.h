#pragma once

// What a test build of the picture worker needs to stand in for zbar's scan entry point: the
// part of zbar's C interface it reads, and zbar's own entry point to hand each picture on to.
extern "C" {
struct zbar_image_scanner_s;
struct zbar_image_s;
unsigned zbar_image_get_width(const zbar_image_s* image);
int zbar_scan_image(zbar_image_scanner_s* scanner, zbar_image_s* image);
}

namespace lumotra::test {

using Zbar_scan = int (*)(zbar_image_scanner_s*, zbar_image_s*);

// zbar's own zbar_scan_image, behind the one the test build defines; null when not found.
Zbar_scan zbar_own_scan();

} // namespace lumotra::test
