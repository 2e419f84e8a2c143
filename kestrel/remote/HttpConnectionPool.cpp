/*
 * Lends out HTTP clients and takes them back, keeping the spare ones in a list guarded by one
 * mutex.
 */
#include <kestrel/remote/HttpConnectionPool.hpp>

#include <new>

namespace kestrel::remote {

std::unique_ptr<HttpConnection> HttpConnectionPool::Acquire(HttpFailure* failure)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
            // The client given back last goes out first.
            std::unique_ptr<HttpConnection> connection = std::move(idle_.back());
            idle_.pop_back();
            return connection;
        }
    }
    // The lock is already released here, so making a client does not hold up other readers.
    return HttpConnection::Make(options_, failure);
}

void HttpConnectionPool::Release(std::unique_ptr<HttpConnection> connection)
{
    if (connection == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.size() < static_cast<std::size_t>(options_.maxIdleConnections)) {
        try {
            idle_.push_back(std::move(connection));
        } catch (const std::bad_alloc&) {
            // The connection closes; the next reader opens another.
        }
    }
}

}  // namespace kestrel::remote
