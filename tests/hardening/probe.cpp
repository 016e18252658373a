// Built with the program's own flags, for the hardening check. The program's code gives the
// checker nothing to see two of the flags by: no libc call whose buffer size the compiler
// knows (so no fortified call), and no frame of a size known only at run time (probed page
// by page against a stack clash). This has both, so a build that lost either flag fails the
// check here.
#include <alloca.h>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    const size_t size = 4096 * static_cast<size_t>(argc + 1);
    char* frame = static_cast<char*>(alloca(size));
    std::memset(frame, 0, size);
    char small[16];
    // Fortified: the compiler knows both sizes.
    std::snprintf(small, sizeof small, "%d:%s", argc, argv[0]);
    const ssize_t n = read(argc > 5 ? 0 : -1, small, sizeof small);
    std::puts(n > 0 ? small : frame);
    return 0;
}
