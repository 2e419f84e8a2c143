#pragma once

#include <kestrel/remote/HttpConnectionPool.hpp>
#include <kestrel/remote/HttpFailure.hpp>
#include <kestrel/remote/HttpOptions.hpp>
#include <kestrel/remote/RangeTransfer.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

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

    // The first bytes of the file, fetched by the open and kept: enough for
    // a look at what kind of file it is (its compression) and for the first
    // header, at no request of their own.
    static constexpr std::size_t kHeadBytes = 4096;

    // Learns the file's identity with one request for its first kHeadBytes,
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
    // The file's first min(kHeadBytes, Length()) bytes.
    const std::vector<char>& Head() const { return head_; }
    HttpConnectionPool& Pool() const { return pool_; }
    bool Changed() const { return changed_.load(std::memory_order_acquire); }
    void MarkChanged() const { changed_.store(true, std::memory_order_release); }

private:
    HttpResource(const HttpOptions& options) : pool_(options) {}

    std::string url_;
    RemoteIdentity identity_;
    std::vector<char> head_;
    mutable HttpConnectionPool pool_;
    mutable std::atomic<bool> changed_{false};
};

}  // namespace kestrel::remote
