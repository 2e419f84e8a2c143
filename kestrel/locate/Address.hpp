#pragma once

#include <kestrel/platform/path.hpp>
#include <kestrel/platform/ustring.hpp>

class MCTT_TarFile;

namespace kestrel::locate {

// True when the path's text holds the marker ".tar#" (matched exactly and
// case-sensitively): the path then names a member or folder inside an archive.
bool IsArchiveAddress(const path& address);

// Splits an address at the first "#" of its text: archive takes the text
// before it (assigned in native form with archive's own flag; an empty text
// clears it), member the text after it, less one leading backslash. False,
// with member emptied and archive unchanged, when the text holds no "#".
bool SplitAddress(const path& address, path& archive, ustring& member);

// The archive an address names, from the archive table (opened and added on
// first use), with inside set to the member part; null when the address holds
// no "#" or the archive cannot be opened or stored.
MCTT_TarFile* ArchiveOfAddress(const path& address, ustring& inside);

}  // namespace kestrel::locate
