#pragma once

#include <cstddef>

namespace lumotra {

// What a picture worker writes to its standard error (Linux): each worker has a pipe of its
// own, whose lines reach the program's standard error marked as that worker's
// ("picture worker 1234: ..."), as printable text only, up to a budget for its life. A worker
// may be under a stranger's control: it cannot pass a line off as the program's, reach the
// terminal, or hold up another worker's lines, and what it writes past its budget is dropped
// with one line that says so.
namespace worker_errors {

// What one worker may put on the program's standard error in its life.
inline constexpr std::size_t budget = 64 * 1024;
// A line longer than this is cut into lines of this length.
inline constexpr std::size_t longest_line = 1024;

// A new pipe for one worker's standard error: both ends close on exec, and the worker's end
// does not block, so that a worker that writes faster than the copy loses what does not fit
// rather than waiting. False when the system gave none.
bool make_pipe(int& read_end, int& worker_end);
// Copies what comes through `read_end` to the program's standard error, marked as worker
// `id`'s, until the worker closes its end; takes the descriptor over.
void copy_from(int read_end, long long id);

} // namespace worker_errors

} // namespace lumotra
