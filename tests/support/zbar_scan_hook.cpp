#include "zbar_scan_hook.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace lumotra::test {

Zbar_scan zbar_own_scan() {
#ifdef _WIN32
    return reinterpret_cast<Zbar_scan>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"libzbar-0.dll"), "zbar_scan_image")));
#else
    return reinterpret_cast<Zbar_scan>(dlsym(RTLD_NEXT, "zbar_scan_image"));
#endif
}

} // namespace lumotra::test
