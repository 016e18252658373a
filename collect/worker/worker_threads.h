#pragma once

namespace lumotra {

// Qt converts a large picture in parts on its global thread pool. In the worker that pool's
// threads live on what the address-space limit leaves over (worker_confinement.h): a few of
// them on small stacks, where Qt would start one a core, each on a stack of the system's size.
void bound_worker_threads();

// The most threads the pool runs at once in the worker, and each one's stack.
inline constexpr int worker_pool_threads = 4;
inline constexpr unsigned worker_pool_stack_bytes = 1u << 20;

} // namespace lumotra
