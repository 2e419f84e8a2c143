#pragma once

#include <kestrel/platform/path.hpp>
#include <kestrel/platform/ustring.hpp>

class MCTT_TarFile;

namespace kestrel::locate {

// True when the path's text holds the marker ".tar#" (matched exactly and
// case-sensitively): the path then names a member or folder inside an archive.
bool IsArchiveAddress(const path& address);

// True when the text holds a marker of a compressed archive: ".tar.gz#",
// ".tgz#", ".tar.zst#", ".tzst#", ".tar.xz#" or ".txz#" (matched exactly and
// case-sensitively, as ".tar#" is).
bool HoldsCompressedMarker(const path& address);

// Whether the open and list paths take a path that is no ".tar#" address as
// the address of a member or folder of a compressed archive: its text holds
// a compressed marker, and the file system has nothing of its whole name (a
// plain file so named opens as before; one that cannot be examined counts as
// there).
bool IsCompressedMemberAddress(const path& address);

// Splits a compressed-archive address at the "#" of its first compressed
// marker: archive takes the text up to and including the suffix, member the
// text after the "#", less one leading backslash. False, with member emptied
// and archive unchanged, when the text holds no such marker.
bool SplitCompressedAddress(const path& address, path& archive, ustring& member);

// Splits an address at the first "#" of its text: archive takes the text
// before it (assigned in native form with archive's own flag; an empty text
// clears it), member the text after it, less one leading backslash. False,
// with member emptied and archive unchanged, when the text holds no "#".
bool SplitAddress(const path& address, path& archive, ustring& member);

// Whether the open and list paths take the path as an archive address of
// either kind: a ".tar#" address, or a compressed one (IsCompressedMemberAddress).
bool IsMemberAddress(const path& address);

// Splits an address as the open and list paths do: a ".tar#" address at its
// first "#" (SplitAddress), any other at its compressed marker.
bool SplitMemberAddress(const path& address, path& archive, ustring& member);

// The archive an address names, from the archive table (opened and added on
// first use), with inside set to the member part; null when the address holds
// no "#" or the archive cannot be opened or stored. It splits as
// SplitMemberAddress does.
MCTT_TarFile* ArchiveOfAddress(const path& address, ustring& inside);

}  // namespace kestrel::locate
