/*
 * Finds the words for a failure after it has happened, by asking the file system or the archive
 * again. For files and archives it looks at the status and, if that explains nothing, tries
 * another open for the system's message. For members it goes through locateArchive to the cached
 * archive, asks for the entry's kind, and falls back on archiveDamage, which turns the end of the
 * scan into text. The answers describe the state at the time of asking, which may differ from that
 * of the failed call.
 */
#include "Reasons.hpp"

#include "Text.hpp"

#include <kestrel/archive/MCTT_TarFile.hpp>
#include <kestrel/locate/Address.hpp>
#include <kestrel/locate/MCLT_TarFileCache.hpp>
#include <kestrel/remote/RemoteAddress.hpp>
#include <kestrel/streams/MCTT_iostream.hpp>

#include <fl/filesystem/fopen.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kestrel::tool {

namespace {

// A file shorter than one header block holds no tar header at all.
constexpr std::uint64_t kTarBlockSize = 512;
// Also compared by whyMemberNotOpened with what archiveDamage returns, so both must go on using
// this one constant.
constexpr char kNotTar[] = "not a tar archive";
constexpr std::int32_t kNoLength = -1;

std::filesystem::file_status statusOf(const kestrel::path& file, std::error_code& error)
{
    return std::filesystem::status(std::filesystem::u8path(utf8(file)), error);
}

// Opens the file once more, only to learn what the system says about it.
std::string probeOpen(const kestrel::path& file)
{
    // Cleared first so that an older error is not reported as the reason for this open.
    errno = 0;
    std::FILE* probe = fl::filesystem::fopen(file, MCTT_iostream::kReadBinaryMode);
    if (probe == nullptr) {
        return errno != 0 ? std::strerror(errno) : "cannot be opened";
    }
    std::fclose(probe);
    // The open worked this time, so the system has no reason to give.
    return "cannot be opened";
}

}  // namespace

ArchiveAddress locateArchive(const kestrel::path& address)
{
    ArchiveAddress found;
    kestrel::locate::SplitMemberAddress(address, found.archivePath, found.inside);
    // The table keeps ownership of the archive; callers must test the pointer for null and not
    // delete it.
    found.archive = MCLT_TarFileCache::instance().GetTarFile(found.archivePath);
    return found;
}

// Listings give paths in their normalised view ("usr/bin/x" for a key
// "./usr//bin/x"); the archive finds the member it lists so.
std::int32_t memberLength(MCTT_TarFile& archive, const kestrel::ustring& name)
{
    // Any negative result becomes -1. The narrowing cast relies on found members being shorter
    // than 2 GiB.
    const std::int64_t length = archive.FindListedMember(name, nullptr);
    return length < 0 ? kNoLength : static_cast<std::int32_t>(length);
}

std::string whyFileNotOpened(const kestrel::path& file, int savedErrno)
{
    std::error_code error;
    const std::filesystem::file_status status = statusOf(file, error);
    // Asked before savedErrno is used, so that a folder gets this plain answer whatever error the
    // open left.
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
    if (kestrel::remote::IsRemoteAddress(archivePath.string())) {
        // The table keeps no failed archive: a fresh one asks the server again
        // and keeps the reason.
        MCTT_TarFile archive;
        archive.Open(archivePath);
        const char* reason = archive.GetLastError();
        return "archive " + utf8(archivePath) + ": " + (reason != nullptr ? reason : "cannot be opened");
    }
    std::error_code error;
    const std::filesystem::file_status status = statusOf(archivePath, error);
    std::string reason;
    if (!error && std::filesystem::is_directory(status)) {
        reason = "is a folder";
    } else if (!error && !std::filesystem::is_regular_file(status)) {
        reason = "not a regular file";
    } else {
        // Reached by regular files and by paths whose status could not be read, such as one
        // without permission; the system's own message then tells them apart.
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
    // Each kind that explains itself returns at once; only Absent goes on to ask why the index
    // lacks the name.
    switch (found.archive->GetEntryKind(found.inside)) {
    case MCTT_EntryKind::Folder:
        return "member is a folder";
    case MCTT_EntryKind::Link:
        return "member is a link (links are not indexed)";
    case MCTT_EntryKind::TooLarge:
        return "member of 2 GiB or more";
    case MCTT_EntryKind::Other:
        return "member is not a regular file";
    case MCTT_EntryKind::Member:
        // Found now: the open itself failed, with every descriptor taken.
        return "too many members open";
    case MCTT_EntryKind::Absent:
        break;
    }
    const std::string damage = archiveDamage(*found.archive);
    // Nothing in such a file can be a member, so the reason stands alone without "member not
    // found".
    if (damage == kNotTar) {
        return damage;
    }
    // The scan stopped early, so the member may lie beyond that point; the message gives both
    // facts.
    if (!damage.empty()) {
        return "member not found (" + damage + ")";
    }
    // Keys are exact: a path as listings show it may name no member of an
    // archive that wrote "./usr/bin/x", "usr//bin/x" or "/usr/bin/x".
    kestrel::ustring stored;
    // The stored name is shown only when it differs from the one asked for; otherwise the hint
    // would repeat the user's own spelling.
    if (found.archive->FindListedMember(found.inside, &stored) >= 0 && stored != found.inside) {
        return "member not found (the archive names it " + utf8(stored) + ")";
    }
    const bool empty = found.archive->GetScanEnd().kind == MCTT_ScanEndKind::Empty;
    return empty ? "member not found (the archive file is empty)" : "member not found";
}

std::string whyMemberCutShort(const kestrel::path& address)
{
    const ArchiveAddress found = locateArchive(address);
    const std::string damage = found.archive != nullptr ? archiveDamage(*found.archive) : std::string();
    // With no damage on record, or no archive to ask, the short read itself is all that is known.
    return damage.empty() ? "archive cut short inside the member" : damage;
}

std::string archiveDamage(MCTT_TarFile& archive)
{
    const MCTT_ScanEnd end = archive.GetScanEnd();
    const std::string offset = std::to_string(end.offset);
    switch (end.kind) {
    case MCTT_ScanEndKind::CutShort:
        // A scan that ends at byte 300 never had a whole 512-byte header, so the file is no tar;
        // one that ends at byte 1536 is reported as cut short there.
        return end.offset < kTarBlockSize ? kNotTar : "archive cut short at byte " + offset;
    case MCTT_ScanEndKind::BadChecksum:
    case MCTT_ScanEndKind::BadHeader:
        // A bad header at byte 0 means no entry was ever recognised; at byte 512 or later it is
        // damage within an archive.
        return end.offset == 0 ? kNotTar : "damaged header at byte " + offset;
    case MCTT_ScanEndKind::Damaged:
        return "compressed data damaged or cut short at byte " + offset + " of the decompressed stream";
    default:
        // Other endings, Empty among them, give no text, which callers read as a sound archive.
        return {};
    }
}

}  // namespace kestrel::tool
