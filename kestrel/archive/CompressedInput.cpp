/*
 * Feeds a decoder compressed bytes from one buffer, which Fill reloads only once Consume has used
 * it up.
 */
#include <kestrel/archive/CompressedInput.hpp>

#include <algorithm>
#include <cstring>
#include <new>

namespace kestrel::archive {

CompressedInput::CompressedInput(const ArchiveBytes& file) : cursor_(file.NewCursor())
{
    try {
        buffer_.resize(kBufferSize);
    } catch (const std::bad_alloc&) {
        // An empty buffer makes Ready false, so the failure shows there and not as an exception.
        buffer_.clear();
    }
}

void CompressedInput::SeekTo(std::uint64_t offset)
{
    offset_ = offset;
    begin_ = end_ = 0;
    failed_ = false;
}

bool CompressedInput::Fill()
{
    if (Size() > 0) {
        return true;
    }
    // The used-up buffer's length moves the offset on: after 65536 bytes from 0, the next read
    // starts at 65536.
    offset_ += end_;
    begin_ = end_ = 0;
    end_ = cursor_->ReadAt(offset_, buffer_.data(), buffer_.size());
    if (end_ == 0) {
        failed_ = cursor_->Shortfall() == ByteShortfall::Damaged;
        return false;
    }
    return true;
}

bool CompressedInput::Take(unsigned char* out, std::size_t count)
{
    while (count > 0) {
        if (!Fill()) {
            // Bytes copied before this stay in out and are already consumed.
            return false;
        }
        const std::size_t part = std::min(count, Size());
        std::memcpy(out, Data(), part);
        Consume(part);
        out += part;
        count -= part;
    }
    return true;
}

}  // namespace kestrel::archive
