#pragma once

#include <kestrel/remote/HttpConnectionPool.hpp>
#include <kestrel/remote/HttpFailure.hpp>
#include <kestrel/remote/HttpOptions.hpp>
#include <kestrel/remote/RangeTransfer.hpp>

#include <atomic>
#include <memory>
#include <string>

namespace kestrel::remote {

// One file on a web server, as it was when opened: its address, its length,
// ETag and Last-Modified, and the pool of connections its readers share.
// Made once by Open, then shared by readers on every thread; the only thing
// that changes is the mark that the file changed, after which every read of
// every reader fails.
class HttpResource {
public:
    // Whether text is an address this class reads: http:// or https://
    // (letters of either case) and a host.
    static bool IsRemoteAddress(const std::string& text);

    // Learns the file's identity with one request for its first byte,
    // following redirects; the ranges are then asked of the address the
    // redirects ended at. Null, with *failure saying why, when the address
    // is none, the server cannot be reached, answers with an error status or
    // does not serve ranges.
    static std::unique_ptr<HttpResource> Open(const std::string& url, const HttpOptions& options,
                                              HttpFailure* failure);

    HttpResource(const HttpResource&) = delete;
    HttpResource& operator=(const HttpResource&) = delete;

    const std::string& Url() const { return url_; }
    const RemoteIdentity& Identity() const { return identity_; }
    std::uint64_t Length() const { return identity_.length; }
    HttpConnectionPool& Pool() const { return pool_; }
    bool Changed() const { return changed_.load(std::memory_order_acquire); }
    void MarkChanged() const { changed_.store(true, std::memory_order_release); }

private:
    HttpResource(const HttpOptions& options) : pool_(options) {}

    std::string url_;
    RemoteIdentity identity_;
    mutable HttpConnectionPool pool_;
    mutable std::atomic<bool> changed_{false};
};

}  // namespace kestrel::remote
