#include "sandbox/worker_section_win.h"

#include "sandbox/user_descriptor_win.h"

namespace lumotra {

Picture_section::~Picture_section() {
    if (view_)
        UnmapViewOfFile(view_);
}

bool Picture_section::make() {
    // Nameless, so nobody opens it, and with a list for the program's user alone, which the
    // worker's token passes for nothing: its handle cannot be duplicated for more than reading.
    PSECURITY_DESCRIPTOR own_user_only = descriptor_for_own_user(L"");
    if (!own_user_only)
        return false;
    SECURITY_ATTRIBUTES security{sizeof security, own_user_only, FALSE};
    section_ = Owned_handle(CreateFileMappingW(INVALID_HANDLE_VALUE, &security, PAGE_READWRITE, 0,
                                               static_cast<DWORD>(picture_section_bytes), nullptr));
    LocalFree(own_user_only);
    if (!section_)
        return false;
    view_ = static_cast<char*>(MapViewOfFile(section_.get(), FILE_MAP_WRITE, 0, 0, 0));
    if (!view_ || !DuplicateHandle(GetCurrentProcess(), section_.get(), GetCurrentProcess(),
                                   for_worker_.out(), FILE_MAP_READ, TRUE, 0))
        return false;
    worker_handle_ = reinterpret_cast<std::uintptr_t>(for_worker_.get());
    return true;
}

void Picture_section::worker_started() {
    for_worker_ = Owned_handle();
}

} // namespace lumotra
