#include "worker_threads.h"

#include <QSemaphore>
#include <QThreadPool>

namespace lumotra {

void bound_worker_threads() {
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(worker_pool_threads);
    pool->setStackSize(worker_pool_stack_bytes);
    // Made now and kept: once confined, no thread can be made. (waitForDone would end it.)
    pool->setExpiryTimeout(-1);
    QSemaphore started;
    pool->start([&started] { started.release(); });
    started.acquire();
}

} // namespace lumotra
