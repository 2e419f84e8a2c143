/*
 * Opens a file on a web server as archive bytes and hands out cursors that all read through the
 * one resource it owns.
 */
#include <kestrel/archive/RemoteArchiveBytes.hpp>

#include <kestrel/archive/RemoteCursor.hpp>

#include <new>

namespace kestrel::archive {

std::unique_ptr<RemoteArchiveBytes> RemoteArchiveBytes::Open(const std::string& url,
                                                             const remote::HttpOptions& options,
                                                             remote::HttpFailure* failure)
{
    std::unique_ptr<remote::HttpResource> resource = remote::HttpResource::Open(url, options, failure);
    if (resource == nullptr) {
        return nullptr;
    }
    std::unique_ptr<RemoteArchiveBytes> bytes(new (std::nothrow) RemoteArchiveBytes(std::move(resource)));
    // HttpResource::Open reports its own failures, but a failed allocation must be reported here;
    // the resource just opened is then destroyed on return.
    if (bytes == nullptr) {
        *failure = {remote::HttpFailureKind::NoMemory, 0};
    }
    return bytes;
}

std::unique_ptr<ByteCursor> RemoteArchiveBytes::NewCursor() const
{
    return std::unique_ptr<ByteCursor>(new (std::nothrow) RemoteCursor(*resource_));
}

}  // namespace kestrel::archive
