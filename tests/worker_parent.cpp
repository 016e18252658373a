// Starts a picture worker on a picture that hangs it, says the worker's process id on its
// standard output, and ends at once as the program does when its window is closed.
//   worker_parent <worker program>
#include "check_messages.h"
#include "picture_bounds.h"
#include "picture_files.h"
#include "platform/process_end.h"
#include "sandbox/worker_process.h"
#include "symbol_lists.h"

#include <QCoreApplication>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    // As the system gave it (Unicode on Windows): the test zip may lie under any name.
    auto worker = lumotra::Worker_process::start(QCoreApplication::arguments().at(1),
                                                 lumotra::picture_bounds::max_memory);
    if (!worker)
        return 1;
    QImage hang(334, 200, QImage::Format_RGB32);
    hang.fill(Qt::white);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    if (!worker->send(lumotra::test::request_for(lumotra::test::jpeg_bytes(hang)), deadline))
        return 1;
    std::printf("%lld\n", worker->id());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the worker is in its loop by now
    lumotra::end_process_now(0);
}
