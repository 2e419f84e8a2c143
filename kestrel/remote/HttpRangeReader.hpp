#pragma once

#include <kestrel/remote/HttpFailure.hpp>
#include <kestrel/remote/HttpResource.hpp>
#include <kestrel/remote/RangeTransfer.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrel::remote {

// One reader's way through a remote file: a window of bytes already fetched
// and at most one transfer in flight. Used by one thread at a time; readers
// of one HttpResource run in parallel, each on a connection of the pool.
//
// What is fetched: the file's first bytes come from those the open fetched
// (HttpResource::Head). A read that misses the window asks for the region
// last announced with WillRead, from the read on, when that region holds
// it (exactly a member's bytes), and otherwise for what it needs plus a
// read-ahead of kReadAhead bytes. A read that starts at most kReadAhead past
// where the previous request ended (the next member, after its header) asks
// for twice as much as that request did, up to kMaxRequestGrowth, so that a
// run of sequential reads costs few requests. A read ahead of the window
// within kSkipLimit bytes of the transfer in flight reads on through it
// instead of asking again. Requests never reach past the file's end.
class HttpRangeReader {
public:
    // Read past the bytes asked for, for the next sequential read.
    static constexpr std::uint64_t kReadAhead = 16 * 1024;
    // The most a sequential run grows one request to.
    static constexpr std::uint64_t kMaxRequestGrowth = 8 * 1024 * 1024;
    // A forward jump of at most this many bytes inside the transfer in
    // flight is read through: cheaper than a new request and a new connection.
    static constexpr std::uint64_t kSkipLimit = 1024 * 1024;
    // A transfer given up with at most this many bytes left is read to its
    // end, so that its connection can be reused; a longer rest is cut off.
    static constexpr std::uint64_t kDrainLimit = 256 * 1024;

    explicit HttpRangeReader(const HttpResource& resource);
    HttpRangeReader(const HttpRangeReader&) = delete;
    HttpRangeReader& operator=(const HttpRangeReader&) = delete;

    // Copies the file's bytes [offset, offset + size) into buffer and returns
    // how many were copied from offset on. Fewer only at the file's end
    // (AtEnd) or on a failure (Failure). A connection that breaks off during
    // a transfer is retried once from where it stopped.
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size);
    // Announces that [offset, offset + size) is about to be read in order.
    void WillRead(std::uint64_t offset, std::uint64_t size);
    // Why the last ReadAt fell short; no failure after a whole read.
    const HttpFailure& Failure() const { return failure_; }
    // Whether the last ReadAt fell short at the file's end.
    bool AtEnd() const { return atEnd_; }

private:
    std::uint64_t WindowEnd() const { return windowStart_ + window_.size(); }
    bool CanReadOn(std::uint64_t position) const;
    bool Fetch(std::uint64_t position, std::uint64_t needed);
    bool PullMore();
    std::uint64_t RequestEnd(std::uint64_t position, std::uint64_t needed) const;

    const HttpResource& resource_;
    RangeTransfer transfer_;
    // Fetched bytes [windowStart_, windowStart_ + window_.size()).
    std::vector<char> window_;
    std::uint64_t windowStart_ = 0;
    // The region last announced with WillRead.
    std::uint64_t hintStart_ = 0;
    std::uint64_t hintEnd_ = 0;
    // The span of the last request, to tell a sequential run.
    std::uint64_t lastRequestEnd_ = UINT64_MAX;
    std::uint64_t lastRequestSize_ = 0;
    HttpFailure failure_;
    bool atEnd_ = false;
};

}  // namespace kestrel::remote
