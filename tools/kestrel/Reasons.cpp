#include "Reasons.hpp"

#include "Text.hpp"

#include <kestrel/archive/MCTT_TarFile.hpp>
#include <kestrel/locate/MCLT_TarFileCache.hpp>
#include <kestrel/streams/MCTT_iostream.hpp>

#include <fl/filesystem/detail/path_forms.hpp>
#include <fl/filesystem/fopen.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

namespace kestrel::tool {

namespace {


std::filesystem::file_status statusOf(const kestrel::path& file, std::error_code& error)
{
    return std::filesystem::status(std::filesystem::u8path(utf8(file)), error);
}

// Opens the file once more, only to learn what the system says about it.
std::string probeOpen(const kestrel::path& file)
{
    errno = 0;
    std::FILE* probe = fl::filesystem::fopen(file, MCTT_iostream::kReadBinaryMode);
    if (probe == nullptr) {
        return errno != 0 ? std::strerror(errno) : "cannot be opened";
    }
    std::fclose(probe);
    return "cannot be opened";
}

bool isRoot(const kestrel::ustring& name)
{
    return name.empty() || name == u"." || name == u"/" || name == u"./";
}

}  // namespace

ArchiveAddress locateArchive(const kestrel::path& address)
{
    ArchiveAddress found;
    MCTT_iostream splitter;
    splitter.ScanTarURL(address, found.archivePath, found.inside);
    found.archive = MCLT_TarFileCache::instance().GetTarFile(found.archivePath);
    return found;
}

EntryKind entryKind(MCTT_TarFile& archive, const kestrel::ustring& name)
{
    if (memberLength(archive, name) >= 0) {
        return EntryKind::Member;
    }
    std::set<kestrel::ustring> names;
    if (isRoot(name) || archive.ListTarDir(name, names) > 0) {
        return EntryKind::Folder;
    }
    return EntryKind::Absent;
}

std::int32_t memberLength(MCTT_TarFile& archive, const kestrel::ustring& name)
{
    const std::int32_t descriptor = archive.lfopen(name, MCTT_iostream::kReadBinaryMode);
    if (descriptor == 0) {
        return -1;
    }
    const std::int32_t length = archive.lgetlength(descriptor);
    archive.lfclose(descriptor);
    return length;
}

std::string whyFileNotOpened(const kestrel::path& file, int savedErrno)
{
    std::error_code error;
    const std::filesystem::file_status status = statusOf(file, error);
    if (!error && std::filesystem::is_directory(status)) {
        return "is a folder";
    }
    if (savedErrno != 0) {
        return std::strerror(savedErrno);
    }
    return probeOpen(file);
}

std::string whyArchiveNotOpened(const kestrel::path& archivePath)
{
    std::error_code error;
    const std::filesystem::file_status status = statusOf(archivePath, error);
    std::string reason;
    if (!error && std::filesystem::is_directory(status)) {
        reason = "is a folder";
    } else if (!error && !std::filesystem::is_regular_file(status)) {
        reason = "not a regular file";
    } else {
        reason = probeOpen(archivePath);
    }
    return "archive " + utf8(archivePath) + ": " + reason;
}

std::string whyMemberNotOpened(const kestrel::path& address)
{
    const ArchiveAddress found = locateArchive(address);
    if (found.archive == nullptr) {
        return whyArchiveNotOpened(found.archivePath);
    }
    switch (entryKind(*found.archive, found.inside)) {
    case EntryKind::Folder:
        return "member is a folder";
    case EntryKind::Link:
        return "member is a link (links are not indexed)";
    case EntryKind::TooLarge:
        return "member of 2 GiB or more";
    case EntryKind::Other:
        return "member is not a regular file";
    case EntryKind::Member:
        // Found now: the open itself failed, with every descriptor taken.
        return "too many members open";
    case EntryKind::Absent:
        break;
    }
    const std::string damage = archiveDamage(*found.archive);
    return damage.empty() ? "member not found" : "member not found (" + damage + ")";
}

std::string whyMemberCutShort(const kestrel::path& address)
{
    const ArchiveAddress found = locateArchive(address);
    const std::string damage = found.archive != nullptr ? archiveDamage(*found.archive) : std::string();
    return damage.empty() ? "archive cut short inside the member" : damage;
}

std::string archiveDamage(MCTT_TarFile&) { return {}; }

}  // namespace kestrel::tool
