// zbar's scan entry point as a decoder made to fail: linked into a test build of the picture
// worker, it stands in for zbar's own and hands every picture to it, but for pictures of three
// widths. At 333 pixels it crashes (a write through a wild pointer), at 334 it loops for ever,
// and at 335 it opens the file LUMOTRA_TEST_OPEN_FILE names for writing before scanning; on
// Windows, at 336 it loads a system library nothing else of the worker loads. With
// LUMOTRA_TEST_WARM_UP set to "exit" or "hang", it ends or hangs on the warm-up's pictures (16
// wide), before the worker has confined itself.
#include "zbar_scan_hook.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifdef _WIN32
#include <windows.h>
#endif

namespace {

volatile std::uintptr_t wild = 0x10;
volatile bool forever = true;

unsigned fault_width(unsigned width) {
    if (width == 16) {
        if (const char* warm_up = std::getenv("LUMOTRA_TEST_WARM_UP")) {
            if (std::strcmp(warm_up, "exit") == 0)
                std::_Exit(70);
            if (std::strcmp(warm_up, "hang") == 0)
                return 334;
        }
    }
    return width;
}

} // namespace

extern "C" int __wrap_zbar_scan_image(zbar_image_scanner_s* scanner, zbar_image_s* image) {
    switch (fault_width(zbar_image_get_width(image))) {
    case 333:
        *reinterpret_cast<volatile int*>(wild) = 1;
        break;
    case 334:
        while (forever) {
        }
        break;
    case 335:
        if (const char* path = std::getenv("LUMOTRA_TEST_OPEN_FILE")) {
            if (std::FILE* file = std::fopen(path, "w"))
                std::fclose(file);
        }
        break;
#ifdef _WIN32
    case 336:
        LoadLibraryW(L"winspool.drv");
        break;
#endif
    default:
        break;
    }
    static const lumotra::test::Zbar_scan own = lumotra::test::zbar_own_scan();
    return own ? own(scanner, image) : -1;
}
