#include "Reasons.hpp"

#include <kestrel/archive/MCTT_TarFile.hpp>
#include <kestrel/locate/MCLT_TarFileCache.hpp>
#include <kestrel/streams/MCTT_iostream.hpp>

#include <fl/i18n/string_conversion.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace kestrel::tool {

namespace {

std::string fileSystemReason(const kestrel::path& file, int savedErrno)
{
    struct stat info {};
    if (::stat(fl::i18n::to_utf8(file.string()).c_str(), &info) != 0) {
        return std::strerror(errno);
    }
    if (S_ISDIR(info.st_mode)) {
        return "is a folder";
    }
    return savedErrno != 0 ? std::strerror(savedErrno) : "cannot be opened";
}

struct ArchiveLookup {
    bool isAddress = false;
    kestrel::path archivePath;
    MCTT_TarFile* archive = nullptr;
};

ArchiveLookup lookUpArchive(const kestrel::path& address)
{
    ArchiveLookup found;
    MCTT_iostream probe;
    if (probe.ScanURL(address) != MCTT_iostream::kArchiveAddress) {
        return found;
    }
    found.isAddress = true;
    kestrel::ustring member;
    probe.ScanTarURL(address, found.archivePath, member);
    found.archive = MCLT_TarFileCache::instance().GetTarFile(found.archivePath);
    return found;
}

std::string archiveNotOpened(const ArchiveLookup& found)
{
    return "archive " + fl::i18n::to_utf8(found.archivePath.string()) + ": " +
           fileSystemReason(found.archivePath, 0);
}

}  // namespace

std::string whyNotOpened(const kestrel::path& file, int savedErrno)
{
    const ArchiveLookup found = lookUpArchive(file);
    if (!found.isAddress) {
        return fileSystemReason(file, savedErrno);
    }
    if (found.archive == nullptr) {
        return archiveNotOpened(found);
    }
    const char* text = found.archive->GetLastError();
    return text != nullptr ? text : "member cannot be opened";
}

std::string whyNotListed(const kestrel::path& folder, int savedErrno)
{
    const ArchiveLookup found = lookUpArchive(folder);
    if (!found.isAddress) {
        return fileSystemReason(folder, savedErrno);
    }
    if (found.archive == nullptr) {
        return archiveNotOpened(found);
    }
    return "no member of the archive lies in that folder";
}

}  // namespace kestrel::tool
