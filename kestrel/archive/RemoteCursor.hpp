#pragma once

#include <kestrel/archive/ByteCursor.hpp>
#include <kestrel/remote/HttpFailure.hpp>
#include <kestrel/remote/HttpRangeReader.hpp>

namespace kestrel::archive {

// A cursor of RemoteArchiveBytes: one range reader, with the text of its
// last failure.
class RemoteCursor final : public ByteCursor {
public:
    explicit RemoteCursor(const remote::HttpResource& resource) : reader_(resource) {}

    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override;
    ByteShortfall Shortfall() const override;
    void WillRead(std::uint64_t offset, std::uint64_t size) override { reader_.WillRead(offset, size); }
    const char* ShortfallText() const override;

private:
    remote::HttpRangeReader reader_;
    char failureText_[remote::kHttpFailureTextSize] = {};
};

}  // namespace kestrel::archive
