#pragma once

#include <kestrel/archive/ArchiveBytes.hpp>
#include <kestrel/platform/path.hpp>

#include <memory>

namespace kestrel::archive {

// The bytes of the archive at path, from whichever implementation serves
// that file: the one place that chooses, so that another kind of archive
// (compressed, remote) is added here and nowhere else. Null when the file
// cannot be opened.
std::unique_ptr<ArchiveBytes> OpenArchiveBytes(const kestrel::path& path);

}  // namespace kestrel::archive
