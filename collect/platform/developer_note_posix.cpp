#include "platform/developer_note.h"

#include <unistd.h>

namespace lumotra {

void note_for_developers(const std::string& line) {
    const std::string whole = line + '\n';
    // One write, so that lines of threads writing at once stay whole.
    (void)!write(STDERR_FILENO, whole.data(), whole.size());
}

} // namespace lumotra
