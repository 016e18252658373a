#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace lumotra::test {

// The DLLs a Windows image (PE32 or PE32+) names in its import directory and in its delay-load
// import directory, read from the file's bytes alone. Every offset, size and name is checked
// against the file: a malformed image gives a fault, never a read past its end.
struct Pe_imports {
    std::string fault;                // empty when the image was read
    std::vector<std::string> loaded;  // the import directory: loaded with the image
    std::vector<std::string> delayed; // the delay-load directory: loaded at a first call
};

Pe_imports pe_imports(const unsigned char* bytes, std::size_t size);

} // namespace lumotra::test
