#pragma once

#include <kestrel/platform/path.hpp>

#include <string>

namespace kestrel::tool {

// Why a path could not be opened, as one short clause: the archive's own error
// text for a member, why the archive itself did not open, or what the file
// system said (savedErrno, taken right after the failed open).
std::string whyNotOpened(const kestrel::path& file, int savedErrno);

// Why a folder or an archive folder could not be listed.
std::string whyNotListed(const kestrel::path& folder, int savedErrno);

}  // namespace kestrel::tool
