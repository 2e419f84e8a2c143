#pragma once

#include <kestrel/platform/path.hpp>
#include <kestrel/platform/ustring.hpp>

#include <cstdint>
#include <set>

class MCTT_TarFile;

namespace kestrel::locate {

// The result of a listing that failed.
constexpr std::int32_t kListFailed = -1;

// Adds the names of a folder's entries to names (subfolders included, nothing
// descended into) and gives the number of names the set then holds, names it
// held before included. An empty path lists nothing. kListFailed when the
// platform refuses the folder or fails while listing; the names inserted
// before the failure stay.
std::int32_t ListFolder(const path& folder, std::set<ustring>& names);

// The outcome of listing an archive folder: the archive, borrowed from the
// archive table (null when the address holds no "#" or the archive cannot be
// opened or stored), and the count the listing gave.
struct ArchiveListing {
    MCTT_TarFile* archive = nullptr;
    std::int32_t count = kListFailed;
};

// Replaces names with the names in the archive folder an address names (see
// MCTT_TarFile::ListTarDir).
ArchiveListing ListArchiveFolder(const path& address, std::set<ustring>& names);

}  // namespace kestrel::locate
