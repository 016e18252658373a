#pragma once

namespace lumotra {

// Asks the C library's heap to hand its free pages back to the system now.
void trim_heap();

} // namespace lumotra
