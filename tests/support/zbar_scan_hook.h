#pragma once

// What a test build of the picture worker needs to stand in for zbar's scan entry point: the
// part of zbar's C interface it reads, and zbar's own entry point to hand each picture on to.
// The build links it with the linker's --wrap=zbar_scan_image, which sends every call the
// worker makes to the stand-in, __wrap_zbar_scan_image, and names zbar's own
// __real_zbar_scan_image, whether zbar is a shared library (Linux) or linked in (Windows).
extern "C" {
struct zbar_image_scanner_s;
struct zbar_image_s;
unsigned zbar_image_get_width(const zbar_image_s* image);
int __real_zbar_scan_image(zbar_image_scanner_s* scanner, zbar_image_s* image);
int __wrap_zbar_scan_image(zbar_image_scanner_s* scanner, zbar_image_s* image);
}

namespace lumotra::test {

using Zbar_scan = int (*)(zbar_image_scanner_s*, zbar_image_s*);

// zbar's own zbar_scan_image, behind the one the test build defines.
inline Zbar_scan zbar_own_scan() {
    return &__real_zbar_scan_image;
}

} // namespace lumotra::test
