#pragma once

#include <utility>
#include <windows.h>

namespace lumotra {

// A handle the holder closes; INVALID_HANDLE_VALUE counts as none.
class Owned_handle {
public:
    explicit Owned_handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Owned_handle() {
        if (h_)
            CloseHandle(h_);
    }
    Owned_handle(Owned_handle&& other) noexcept : h_(other.release()) {}
    Owned_handle& operator=(Owned_handle&& other) noexcept {
        Owned_handle gone(std::exchange(h_, other.release()));
        return *this;
    }
    HANDLE get() const { return h_; }
    HANDLE release() { return std::exchange(h_, nullptr); }
    // For a call that gives a handle back through a pointer; the holder holds none yet.
    HANDLE* out() { return &h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HANDLE h_;
};

} // namespace lumotra
