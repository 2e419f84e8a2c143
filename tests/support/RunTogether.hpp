#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace kestrel::testing {

// Runs body(thread number) on count threads that begin together, so that
// their first calls meet; returns when every one has ended.
template <class Body>
void RunTogether(int count, Body body)
{
    std::atomic<int> waiting{count};
    std::vector<std::thread> threads;
    for (int number = 0; number < count; ++number) {
        threads.emplace_back([&waiting, &body, number] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
                std::this_thread::yield();
            }
            body(number);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

}  // namespace kestrel::testing
