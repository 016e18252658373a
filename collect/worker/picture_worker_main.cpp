// The picture worker: decodes and scans the pictures the program sends it, one after another,
// in a process of its own with as few rights as the system allows. A picture made to crash or
// hang a decoder costs this process, which the program replaces, and nothing else.
#include "check_serving.h"
#include "picture_bounds.h"
#include "platform/worker_confinement.h"
#include "warm_up.h"
#include "worker_threads.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

namespace {

// Qt's messages go to standard error, never to a system log it would have to open.
void to_standard_error(QtMsgType, const QMessageLogContext&, const QString& message) {
    const QByteArray line = message.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
}

} // namespace

int main(int argc, char** argv) {
    if (!lumotra::tie_worker_to_program(argc > 1 ? argv[1] : nullptr))
        return 3;
    qInstallMessageHandler(to_standard_error);
    // The program's folder names where Qt's format plugins are, next to the Windows program.
    const QCoreApplication app(argc, argv);
    lumotra::bound_worker_threads();
    lumotra::Picture_reader reader;
    lumotra::warm_up_decoders(reader);
    if (!lumotra::confine_worker(lumotra::picture_bounds::max_memory))
        return 4;
    // No destructor or exit handler runs once the work is over: there is nothing to keep.
    std::fflush(stderr);
    std::_Exit(lumotra::serve_checks(reader));
}
