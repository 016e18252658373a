#pragma once

#include <windows.h>

namespace lumotra {

// A security descriptor whose list grants the program's own user everything, followed by the
// SDDL in `more` (further entries, a label); free it with LocalFree. Null when the user cannot
// be told or the SDDL is refused.
PSECURITY_DESCRIPTOR descriptor_for_own_user(const wchar_t* more);

} // namespace lumotra
