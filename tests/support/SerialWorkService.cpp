/*
 * One worker thread drains a mutex-guarded deque in posting order, and no task runs with the mutex
 * held, so a task may itself post.
 */
#include "SerialWorkService.hpp"

namespace kestrel::testing {

// worker_ is declared last, so the mutex, queue and flag exist before run() uses them.
SerialWorkService::SerialWorkService() : worker_(&SerialWorkService::run, this) {}

SerialWorkService::~SerialWorkService() { stop(); }

void SerialWorkService::post(std::packaged_task<void()>&& task)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopping_) {
            tasks_.push_back(std::move(task));
            changed_.notify_one();
            return;
        }
    }
    task();
}

void SerialWorkService::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        changed_.notify_one();
    }
    if (worker_.joinable()) {
        worker_.join();
    }
}

void SerialWorkService::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        // Empty here means stopping_ is set, so tasks still queued run before the thread ends.
        if (tasks_.empty()) {
            return;
        }
        std::packaged_task<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace kestrel::testing
