/*
 * Turns the range reader's state into the cursor's shortfall; failure is asked first, so it wins
 * over the end.
 */
#include <kestrel/archive/RemoteCursor.hpp>

namespace kestrel::archive {

ByteShortfall RemoteCursor::Shortfall() const
{
    if (reader_.Failure()) {
        return ByteShortfall::Damaged;
    }
    return reader_.AtEnd() ? ByteShortfall::End : ByteShortfall::None;
}

const char* RemoteCursor::ShortfallText() const
{
    return reader_.Failure() ? remote::HttpFailureText(reader_.Failure()) : nullptr;
}

}  // namespace kestrel::archive
