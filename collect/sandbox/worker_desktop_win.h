#pragma once

#include <string>

namespace lumotra {

// The desktop the picture workers run on, "<window station>\<desktop>": one the program makes
// for them, the first time it is asked, and holds open for as long as it runs, so that a worker
// can neither see the user's windows nor show one of its own where the user would see it.
// Empty when the system refused it.
std::wstring worker_desktop();

} // namespace lumotra
