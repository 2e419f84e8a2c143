#include <kestrel/archive/OpenArchiveBytes.hpp>

#include <kestrel/archive/CompressedArchiveBytes.hpp>
#include <kestrel/archive/PlainFileBytes.hpp>
#include <kestrel/archive/RemoteArchiveBytes.hpp>
#include <kestrel/remote/RemoteAddress.hpp>

#include <new>
#include <string>

namespace kestrel::archive {

namespace {

std::unique_ptr<ArchiveBytes> OpenRemote(const kestrel::path& path, ArchiveOpenFailure* failure)
{
    remote::HttpFailure why{remote::HttpFailureKind::BadAddress, 0};
    std::unique_ptr<RemoteArchiveBytes> bytes;
    try {
        std::string url;
        if (remote::UrlOfAddress(path.string(), &url)) {
            bytes = RemoteArchiveBytes::Open(url, remote::HttpOptions::FromEnvironment(), &why);
        }
    } catch (const std::bad_alloc&) {
        why = {remote::HttpFailureKind::NoMemory, 0};
    }
    if (bytes == nullptr && failure != nullptr) {
        failure->text = remote::HttpFailureText(why);
    }
    return bytes;
}

// The file's own bytes, on a web server or on the local file system.
std::unique_ptr<ArchiveBytes> OpenFileBytes(const kestrel::path& path, ArchiveOpenFailure* failure)
{
    if (remote::IsRemoteAddress(path.string())) {
        return OpenRemote(path, failure);
    }
    return PlainFileBytes::Open(path);
}

}  // namespace

std::unique_ptr<ArchiveBytes> OpenArchiveBytes(const kestrel::path& path) { return OpenArchiveBytes(path, nullptr); }

std::unique_ptr<ArchiveBytes> OpenArchiveBytes(const kestrel::path& path, ArchiveOpenFailure* failure)
{
    if (failure != nullptr) {
        failure->text = nullptr;
    }
    // A file compressed in a format this build decodes is known by its first
    // bytes, whatever its name; its tar stream is then the decompressed
    // bytes. A file on a web server shows its first bytes at no request of
    // their own: the open fetched them.
    std::unique_ptr<ArchiveBytes> file = OpenFileBytes(path, failure);
    if (!file) {
        return file;
    }
    const Compression format = CompressedArchiveBytes::FormatOf(*file);
    if (format == Compression::None) {
        return file;
    }
    return CompressedArchiveBytes::ForScan(std::shared_ptr<const ArchiveBytes>(std::move(file)), format);
}

}  // namespace kestrel::archive
