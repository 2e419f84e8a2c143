#pragma once

#include <kestrel/archive/MCTT_TarFile.hpp>
#include <kestrel/platform/path.hpp>
#include <kestrel/platform/ustring.hpp>

#include <cstdint>
#include <string>

namespace kestrel::tool {

// An archive address split at its first "#", with its archive looked up in
// the library's archive table.
struct ArchiveAddress {
    kestrel::path archivePath;
    kestrel::ustring inside;            // the member or folder part
    MCTT_TarFile* archive = nullptr;    // borrowed from the table; null when it cannot be opened
};

// address must hold the marker ".tar#".
ArchiveAddress locateArchive(const kestrel::path& address);

// The length in bytes of the member a listing shows as name, or -1.
std::int32_t memberLength(MCTT_TarFile& archive, const kestrel::ustring& name);

// Why a file of the file system could not be opened (savedErrno taken right
// after the failed open; 0 when unknown).
std::string whyFileNotOpened(const kestrel::path& file, int savedErrno);
// Why the archive at archivePath could not be opened, with the file system's
// reason: "archive PATH: REASON".
std::string whyArchiveNotOpened(const kestrel::path& archivePath);
// Why the member an address names could not be opened: a folder, a link, a
// member of 2 GiB or more, not found (and why the index may lack it).
std::string whyMemberNotOpened(const kestrel::path& address);
// Why a member's data ended before its length.
std::string whyMemberCutShort(const kestrel::path& address);
// What ended the archive's scan early, or empty for a sound archive: "not a
// tar archive" when not even the first header is whole and sound, else
// "archive cut short at byte N" or "damaged header at byte N". An empty file
// counts as an empty archive, as tar takes it.
std::string archiveDamage(MCTT_TarFile& archive);

}  // namespace kestrel::tool
