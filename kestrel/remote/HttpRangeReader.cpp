#include <kestrel/remote/HttpRangeReader.hpp>

#include <algorithm>
#include <cstring>

namespace kestrel::remote {

namespace {

// Bytes taken from the transfer into the window at once.
constexpr std::size_t kPullChunk = 256 * 1024;

// Copies to out what of [position, position + wanted) the bytes held at
// [start, start + size) hold from position on; the count, 0 when position
// lies outside them.
std::size_t CopyHeld(const char* held, std::uint64_t start, std::size_t size, std::uint64_t position, char* out,
                     std::uint64_t wanted)
{
    if (position < start || position - start >= size) {
        return 0;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, start + size - position));
    std::memcpy(out, held + (position - start), n);
    return n;
}

}  // namespace

HttpRangeReader::HttpRangeReader(const HttpResource& resource) : resource_(resource), transfer_(resource.Pool()) {}

void HttpRangeReader::WillRead(std::uint64_t offset, std::uint64_t size)
{
    hintStart_ = offset;
    hintEnd_ = size > UINT64_MAX - offset ? UINT64_MAX : offset + size;
}

std::size_t HttpRangeReader::ReadAt(std::uint64_t offset, void* buffer, std::size_t size)
{
    failure_ = {};
    atEnd_ = false;
    if (resource_.Changed()) {
        failure_ = {HttpFailureKind::Changed, 0};
        return 0;
    }
    const std::uint64_t length = resource_.Length();
    const std::uint64_t wanted = offset >= length ? 0 : std::min<std::uint64_t>(size, length - offset);
    char* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    bool retried = false;
    while (done < wanted) {
        const std::uint64_t position = offset + done;
        const std::vector<char>& head = resource_.Head();
        std::size_t held = CopyHeld(head.data(), 0, head.size(), position, out + done, wanted - done);
        if (held == 0) {
            held = CopyHeld(window_.data(), windowStart_, window_.size(), position, out + done, wanted - done);
        }
        if (held > 0) {
            done += held;
            continue;
        }
        const bool ok = CanReadOn(position) ? PullMore() : Fetch(position, wanted - done);
        if (ok) {
            continue;
        }
        if (transfer_.Failure().kind == HttpFailureKind::Transfer && !retried) {
            // A keep-alive connection the server closed, or one that broke
            // off: ask again once from here.
            retried = true;
            transfer_.Stop(0);
            window_.clear();
            windowStart_ = position;
            continue;
        }
        failure_ = transfer_.Failure() ? transfer_.Failure() : HttpFailure{HttpFailureKind::NoMemory, 0};
        if (failure_.kind == HttpFailureKind::Changed) {
            resource_.MarkChanged();
        }
        return done;
    }
    atEnd_ = done < size;
    return done;
}

bool HttpRangeReader::CanReadOn(std::uint64_t position) const
{
    return transfer_.Active() && transfer_.Position() == WindowEnd() && position >= WindowEnd()
           && position < transfer_.End() && position - WindowEnd() <= kSkipLimit;
}

// Takes the next bytes of the transfer in flight into the window, dropping
// the window's bytes before them (reads go forward; a read behind the window
// asks again). False when the transfer gives nothing more.
bool HttpRangeReader::PullMore()
{
    windowStart_ = WindowEnd();
    window_.clear();
    return transfer_.Pull(window_, kPullChunk) > 0;
}

// Starts a request at position for at least needed bytes, giving up the
// transfer in flight; the window then fills from position.
bool HttpRangeReader::Fetch(std::uint64_t position, std::uint64_t needed)
{
    transfer_.Stop(kDrainLimit);
    const std::uint64_t end = RequestEnd(position, needed);
    window_.clear();
    windowStart_ = position;
    lastRequestEnd_ = end;
    lastRequestSize_ = end - position;
    return transfer_.Start(resource_.Url(), position, end, &resource_.Identity());
}

std::uint64_t HttpRangeReader::RequestEnd(std::uint64_t position, std::uint64_t needed) const
{
    std::uint64_t end = position + needed;
    const bool announced = hintStart_ <= position && position < hintEnd_;
    if (announced) {
        end = std::max(end, hintEnd_);
    }
    const bool sequential = lastRequestEnd_ != UINT64_MAX && position >= lastRequestEnd_
                            && position - lastRequestEnd_ <= kReadAhead;
    if (sequential) {
        const std::uint64_t growth = std::min(std::max(lastRequestSize_ * 2, kReadAhead), kMaxRequestGrowth);
        end = std::max(end, position + growth);
    } else if (!announced) {
        end += kReadAhead;
    }
    return std::min(end, resource_.Length());
}

}  // namespace kestrel::remote
