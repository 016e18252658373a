#pragma once

namespace lumotra::test {

// While one of these lives, the system refuses new threads of this process for real: on
// Linux a tight address-space limit leaves no room for a new thread's stack, and the stacks
// the C library keeps from ended threads are taken by idle threads first. `active()` is false
// where the platform offers no such limit.
class Refused_threads {
public:
    Refused_threads();
    ~Refused_threads();
    Refused_threads(const Refused_threads&) = delete;
    Refused_threads& operator=(const Refused_threads&) = delete;
    bool active() const { return active_; }

private:
    struct Hogs;
    bool active_ = false;
    unsigned long long saved_ = 0;
    Hogs* hogs_ = nullptr;
};

} // namespace lumotra::test
