#pragma once

namespace lumotra::test {

// getpid by the 32-bit table's number, through the 32-bit entry (int 0x80). A kernel built or
// started without 32-bit entries, or one under a hypervisor that gives it none, answers the
// instruction with SIGSEGV before any filter sees the call.
inline long i386_getpid() {
#if defined(__x86_64__)
    long result = 20;
    asm volatile("int $0x80" : "+a"(result) : : "r8", "r9", "r10", "r11", "memory");
    return result;
#else
    return -1;
#endif
}

} // namespace lumotra::test
