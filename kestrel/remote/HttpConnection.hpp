#pragma once

#include <kestrel/remote/HttpFailure.hpp>
#include <kestrel/remote/HttpOptions.hpp>

#include <memory>

namespace kestrel::remote {

// One reusable HTTP client: a transfer handle with the options every request
// shares (timeouts, redirects, protocols, TLS verification), and beside it
// the connection cache that keeps its keep-alive connection open between
// transfers. One transfer at a time runs on it.
class HttpConnection {
public:
    // A new client, or null with *failure saying why: Unsupported when the
    // build has no client library or the system's cannot be loaded (see
    // CurlLibrary), NoMemory when the library cannot make a client.
    static std::unique_ptr<HttpConnection> Make(const HttpOptions& options, HttpFailure* failure);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // The client library's handles (CURL* and CURLM*): only RangeTransfer uses them.
    void* Easy() const { return easy_; }
    void* Multi() const { return multi_; }

private:
    HttpConnection(void* easy, void* multi) : easy_(easy), multi_(multi) {}

    void* easy_;
    void* multi_;
};

}  // namespace kestrel::remote
