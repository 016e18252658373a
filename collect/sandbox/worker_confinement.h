#pragma once

#include <cstddef>

namespace lumotra {

// What a picture worker does to itself; the rest comes from how the program starts it
// (worker_process.h).

// First thing in the worker: ties its life to the program that started it, whose process id
// that program passed as `parent` (Linux: the worker is killed when it ends). False when the
// program is gone already; the worker then ends.
bool tie_worker_to_program(const char* parent);

// Once every library the worker needs is loaded and has done its first work: takes away what
// the worker must never do, for as long as it lives. On Linux it may then open no file, make no
// socket, start no program and signal no other process, and its memory is limited to the
// `memory_for_work` (the check's bound) plus what it holds already. False when the system
// refused a step it offers; the worker then ends rather than run unconfined.
bool confine_worker(std::size_t memory_for_work);

} // namespace lumotra
