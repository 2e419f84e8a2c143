#pragma once

#include <kestrel/archive/ArchiveBytes.hpp>
#include <kestrel/platform/path.hpp>

#include <memory>

namespace kestrel::archive {

// The bytes of the archive at path, from whichever implementation serves
// that file: the one place that chooses, so that another kind of archive
// (compressed, remote) is added here and nowhere else. Null when the file
// cannot be opened.
//
// A path that is an http:// or https:// address (remote::IsRemoteAddress) is
// a file on a web server, with the options of HttpOptions::FromEnvironment.
std::unique_ptr<ArchiveBytes> OpenArchiveBytes(const kestrel::path& path);

// Why OpenArchiveBytes gave null, where more is known than that the file
// cannot be opened: a remote archive's cause, a text of static storage of at
// most 63 characters. Null otherwise.
struct ArchiveOpenFailure {
    const char* text = nullptr;
};
std::unique_ptr<ArchiveBytes> OpenArchiveBytes(const kestrel::path& path, ArchiveOpenFailure* failure);

}  // namespace kestrel::archive
