/*
 * Adapts an HTTP range reader to the cursor interface: reads and read-ahead hints pass straight to
 * the reader, and the reason a read came short is worked out from the reader's state when asked,
 * with nothing kept here.
 */
#pragma once

#include <kestrel/archive/ByteCursor.hpp>
#include <kestrel/remote/HttpFailure.hpp>
#include <kestrel/remote/HttpRangeReader.hpp>

namespace kestrel::archive {

// A cursor of RemoteArchiveBytes: one range reader.
class RemoteCursor final : public ByteCursor {
public:
    explicit RemoteCursor(const remote::HttpResource& resource) : reader_(resource) {}

    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override
    {
        return reader_.ReadAt(offset, buffer, size);
    }
    ByteShortfall Shortfall() const override;
    void WillRead(std::uint64_t offset, std::uint64_t size) override { reader_.WillRead(offset, size); }
    const char* ShortfallText() const override;

private:
    remote::HttpRangeReader reader_;
};

}  // namespace kestrel::archive
