#pragma once

#include <kestrel/archive/ArchiveBytes.hpp>
#include <kestrel/remote/HttpFailure.hpp>
#include <kestrel/remote/HttpOptions.hpp>
#include <kestrel/remote/HttpResource.hpp>

#include <memory>
#include <string>

namespace kestrel::archive {

// The bytes of a file on a web server, fetched by HTTP range requests as
// cursors read them (see remote::HttpRangeReader for what each read asks
// for). A plain tar archive reads them as its tar stream; a compressed one
// takes them as its compressed bytes. Cursors of any thread share the file's
// pool of keep-alive connections. Should the file change on the server, every
// read from then on falls short as Damaged, whatever cursor makes it.
class RemoteArchiveBytes final : public ArchiveBytes {
public:
    // Opens url with one request for its first bytes (see HttpResource::Open);
    // null, with *failure saying why, when that fails.
    static std::unique_ptr<RemoteArchiveBytes> Open(const std::string& url, const remote::HttpOptions& options,
                                                    remote::HttpFailure* failure);

    std::unique_ptr<ByteCursor> NewCursor() const override;
    std::uint64_t Length() const override { return resource_->Length(); }
    const remote::HttpResource* RemoteSource() const override { return resource_.get(); }
    const remote::HttpResource& Resource() const { return *resource_; }

private:
    explicit RemoteArchiveBytes(std::unique_ptr<remote::HttpResource> resource) : resource_(std::move(resource)) {}

    std::unique_ptr<remote::HttpResource> resource_;
};

}  // namespace kestrel::archive
