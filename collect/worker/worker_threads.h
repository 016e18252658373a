#pragma once

namespace lumotra {

// Qt may hand a conversion of a large picture to its global thread pool. The worker makes no
// thread once it is confined (its filter refuses clone, worker_call_filter.h): the strip
// conversion keeps the pool unused, and should Qt use it anyway, the pool's one thread is made
// here, before, and never ends, on a small stack, where Qt would start one a core, each on a
// stack of the system's size.
void bound_worker_threads();

// The pool's thread, and its stack.
inline constexpr int worker_pool_threads = 1;
inline constexpr unsigned worker_pool_stack_bytes = 1u << 20;

} // namespace lumotra
