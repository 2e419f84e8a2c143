/*
 * Collects folder names into the caller's set, either from the file system or, through the address
 * split and the archive table, from inside an archive.
 */
#include <kestrel/locate/Listing.hpp>

#include <kestrel/archive/MCTT_TarFile.hpp>
#include <kestrel/locate/Address.hpp>
#include <kestrel/remote/RemoteAddress.hpp>

#include <fl/filesystem/directory_iterator.hpp>

namespace kestrel::locate {

namespace {

constexpr int kDirectoryIteratorMode = 0;

}  // namespace

std::int32_t ListFolder(const path& folder, std::set<ustring>& names)
{
    if (folder.empty()) {
        return static_cast<std::int32_t>(names.size());
    }
    // Folders on a web server are not listed; only those inside archives are.
    if (remote::IsRemoteAddress(folder.string())) {
        return kListFailed;
    }
    try {
        fl::filesystem::detail::upath_directory_iterator_impl it(folder.string(), kDirectoryIteratorMode);
        while (it.is_open()) {
            names.insert(it.entry().filename());
            it.increment();
        }
    } catch (...) {
        return kListFailed;
    }
    // The set drops duplicates: with 2 names held before and 3 entries found, one of them already
    // held, this gives 4.
    return static_cast<std::int32_t>(names.size());
}

ArchiveListing ListArchiveFolder(const path& address, std::set<ustring>& names)
{
    ustring inside;
    MCTT_TarFile* archive = ArchiveOfAddress(address, inside);
    // Without an archive the listing is never called, so names keeps its contents and the count is
    // kListFailed.
    return {archive, archive != nullptr ? archive->ListTarDir(inside, names) : kListFailed};
}

}  // namespace kestrel::locate
