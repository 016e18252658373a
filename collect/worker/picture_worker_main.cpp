// The picture worker: decodes and scans the pictures the program sends it, one after another,
// in a process of its own with as few rights as the system allows. A picture made to crash or
// hang a decoder costs this process, which the program replaces, and nothing else.
#include "check_messages.h"
#include "check_serving.h"
#include "picture_bounds.h"
#include "sandbox/worker_confinement.h"
#include "sandbox/worker_heap.h"
#include "sandbox/worker_pipe.h"
#include "warm_up.h"

#include <cstdio>
#include <cstdlib>

namespace {

// What a 580 x 720 forum picture's check takes of the heap at most (a WebP with a code: its
// colours, its grey, zbar's black-and-white copy and the decoders' own), there before the first.
constexpr std::size_t heap_for_a_forum_picture = std::size_t{3} << 20;

} // namespace

int main(int argc, char** argv) {
    if (!lumotra::tie_worker_to_program(argc > 1 ? argv[1] : nullptr))
        return 3;
    lumotra::Picture_reader reader;
    // A decoder that cannot read its own small picture would fail on the first real one, after
    // the walls forbid loading what it missed, and so would a text conversion: the worker says
    // it cannot start instead.
    if (lumotra::warm_up_decoders(reader) != lumotra::warm_up_formats ||
        lumotra::warm_up_conversions() != 0)
        return 5;
    lumotra::keep_heap_for_pictures(lumotra::Picture_reader::kept_buffer_limit,
                                    heap_for_a_forum_picture);
    if (!lumotra::confine_worker(lumotra::picture_bounds::max_memory))
        return lumotra::check_messages::exit_walls_refused;
    if (!lumotra::write_to_program(&lumotra::check_messages::ready, 1))
        return 0;
    // No destructor or exit handler runs once the work is over: there is nothing to keep.
    std::fflush(stderr);
    std::_Exit(lumotra::serve_checks(reader));
}
