#pragma once

#include <kestrel/remote/HttpConnection.hpp>
#include <kestrel/remote/HttpOptions.hpp>

#include <memory>
#include <mutex>
#include <vector>

namespace kestrel::remote {

// The clients of one remote file, shared by its readers on any thread. A
// reader takes one for a transfer and gives it back when the transfer ends,
// so that keep-alive connections are reused across readers and requests;
// at most maxIdleConnections are kept while nobody holds them.
class HttpConnectionPool {
public:
    explicit HttpConnectionPool(HttpOptions options) : options_(std::move(options)) {}
    HttpConnectionPool(const HttpConnectionPool&) = delete;
    HttpConnectionPool& operator=(const HttpConnectionPool&) = delete;

    // An idle client, or a new one; null, with *failure saying why, when
    // none can be made.
    std::unique_ptr<HttpConnection> Acquire(HttpFailure* failure);
    void Release(std::unique_ptr<HttpConnection> connection);
    const HttpOptions& Options() const { return options_; }

private:
    const HttpOptions options_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<HttpConnection>> idle_;
};

}  // namespace kestrel::remote
