#pragma once

#include <kestrel/remote/HttpConnectionPool.hpp>
#include <kestrel/remote/HttpFailure.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrel::remote {

// What a remote file was when it was first seen. Every later range must come
// from the same file: same length, and the same ETag and Last-Modified
// wherever the server gives them.
struct RemoteIdentity {
    std::uint64_t length = 0;
    std::string etag;
    std::string lastModified;
};

// One HTTP/1.1 GET of the bytes [first, end) of a file, on a client taken
// from a pool, read as it arrives: Pull waits for the next bytes, and while
// nobody pulls, the transfer pauses and the server waits. The answer is
// checked before its first byte is given.
//
// A probe (identity null) learns the file's identity from a 206 answer
// (Content-Range gives the length; a file shorter than the range asked for
// gives all it has) or a 416 one (an empty file). Every other
// transfer asks the server to answer only for the same file (If-Match for a
// strong ETag, else If-Unmodified-Since) and checks the answer's
// Content-Range, ETag and Last-Modified against the identity: any difference
// fails it with Changed, never giving a byte of another version.
class RangeTransfer {
public:
    explicit RangeTransfer(HttpConnectionPool& pool);
    ~RangeTransfer();
    RangeTransfer(const RangeTransfer&) = delete;
    RangeTransfer& operator=(const RangeTransfer&) = delete;

    // Starts the request for [first, end), end > first; false, with
    // Failure set, when it cannot be started. Stops a transfer still running.
    bool Start(const std::string& url, std::uint64_t first, std::uint64_t end, const RemoteIdentity* identity);
    // Appends between 1 and max bytes to out, waiting for them; 0 when the
    // transfer is over: whole, or failed as Failure says. A transfer that
    // ends before its last byte fails with Transfer.
    std::size_t Pull(std::vector<char>& out, std::size_t max);
    // Ends the transfer. The rest of a whole answer of at most drainLimit
    // bytes is read off and dropped, so that its connection stays open for
    // the next request; a longer rest closes the connection.
    void Stop(std::uint64_t drainLimit);

    // Whether a transfer was started and has bytes left to pull.
    bool Active() const;
    // The offset of the next byte Pull gives, and the end asked for.
    std::uint64_t Position() const;
    std::uint64_t End() const;
    const HttpFailure& Failure() const;
    // After a probe's Pull gave 0 without failure: what it learnt, and the
    // address the request ended at after redirects.
    const RemoteIdentity& Learnt() const;
    const std::string& EffectiveUrl() const;

    struct State;

private:
    HttpConnectionPool& pool_;
    std::unique_ptr<State> state_;
};

}  // namespace kestrel::remote
