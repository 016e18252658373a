#include "worker_threads.h"

#include <QThread>
#include <QThreadPool>
#include <algorithm>

namespace lumotra {

void bound_worker_threads() {
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, worker_pool_threads));
    pool->setStackSize(worker_pool_stack_bytes);
}

} // namespace lumotra
