#pragma once

#include <cppmicroservices/asyncworkservice/AsyncWorkService.hpp>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace kestrel::testing {

// Runs the DS runtime's asynchronous work one task after another on a thread
// of the test host's own, which stop() ends. Without such a service DS runs
// that work on a pool of its own, whose threads a test cannot join and which
// may still run when the process exits (the leak checker then fails).
class SerialWorkService final : public cppmicroservices::async::AsyncWorkService {
public:
    SerialWorkService();
    ~SerialWorkService() override;
    SerialWorkService(const SerialWorkService&) = delete;
    SerialWorkService& operator=(const SerialWorkService&) = delete;

    // Queues task; once stopped, runs it at once on the calling thread.
    void post(std::packaged_task<void()>&& task) override;

    // Runs what is queued, then ends the thread and waits for it.
    void stop();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::packaged_task<void()>> tasks_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace kestrel::testing
