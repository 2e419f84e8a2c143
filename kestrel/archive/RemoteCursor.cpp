#include <kestrel/archive/RemoteCursor.hpp>

namespace kestrel::archive {

std::size_t RemoteCursor::ReadAt(std::uint64_t offset, void* buffer, std::size_t size)
{
    const std::size_t got = reader_.ReadAt(offset, buffer, size);
    if (reader_.Failure()) {
        remote::DescribeHttpFailure(reader_.Failure(), failureText_);
    }
    return got;
}

ByteShortfall RemoteCursor::Shortfall() const
{
    if (reader_.Failure()) {
        return ByteShortfall::Damaged;
    }
    return reader_.AtEnd() ? ByteShortfall::End : ByteShortfall::None;
}

const char* RemoteCursor::ShortfallText() const { return reader_.Failure() ? failureText_ : nullptr; }

}  // namespace kestrel::archive
