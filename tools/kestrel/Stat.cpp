/*
 * Prints what a path is and, unless it is a folder, its length. Folders are settled first, from
 * the file system or the archive's entries; everything else is opened as a Source, which supplies
 * the kind, the length and the reason for a failure.
 */
#include "Commands.hpp"
#include "Output.hpp"
#include "Reasons.hpp"
#include "Source.hpp"
#include "Text.hpp"

#include <kestrel/archive/MCTT_TarFile.hpp>
#include <kestrel/locate/Address.hpp>
#include <kestrel/streams/MCTT_iostream.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace kestrel::tool {

namespace {

constexpr std::int32_t kNoLength = -1;
// The length is a signed 32-bit count, so it ends at 2147483647, one byte short of 2 GiB.
constexpr char kTooLarge[] = "file of 2 GiB or more";
constexpr char kStandardInput[] = "-";

const char* kindOf(Source& source)
{
    if (source.isMember()) {
        return "archive member";
    }
    return source.isCompressed() ? "gzip file" : "plain file";
}

// A folder has a kind and no length, as ls -l shows it: a folder of the file
// system (a link to one followed, as stat does) or of an archive. Prints it
// and gives true; false for anything else.
bool statFolder(const std::string& argument)
{
    const kestrel::path address = pathOf(argument);
    if (!kestrel::locate::IsMemberAddress(address)) {
        // With an error code the check does not throw: a path that cannot be examined counts as no
        // folder, and opening it as a Source then tells why.
        std::error_code error;
        if (!std::filesystem::is_directory(std::filesystem::u8path(argument), error)) {
            return false;
        }
        std::printf("path: %s\nkind: folder\n", argument.c_str());
        return true;
    }
    const ArchiveAddress found = locateArchive(address);
    if (found.archive == nullptr || found.archive->GetEntryKind(found.inside) != MCTT_EntryKind::Folder) {
        return false;
    }
    std::printf("path: %s\nkind: archive folder\narchive: %s\nfolder: %s\n", argument.c_str(),
                utf8(found.archivePath).c_str(), utf8(found.inside).c_str());
    return true;
}

}  // namespace

int statCommand(const CommandLine& line)
{
    const std::string& argument = line.paths.front();
    // "-" skips the folder check, so a folder of that name must be given as "./-".
    if (argument != kStandardInput && statFolder(argument)) {
        return kExitOk;
    }
    Source source(argument, std::string());
    if (!source.isOpen()) {
        return reportFailure(argument, source.whyNot());
    }
    const char* kind = kindOf(source);
    const std::int32_t length = source.stream().io_flength();
    if (length == kNoLength) {
        // A failed read and an excessive size both arrive here as -1; an empty failure text leaves
        // size as the reason.
        const std::string failure = source.readFailure();
        return reportFailure(argument, failure.empty() ? kTooLarge : failure);
    }
    // Printed only once the length is known, so a failure leaves no partial record.
    std::printf("path: %s\nkind: %s\nlength: %d\n", argument.c_str(), kind, static_cast<int>(length));
    if (source.isMember()) {
        kestrel::path archivePath;
        kestrel::ustring inside;
        kestrel::locate::SplitMemberAddress(source.path(), archivePath, inside);
        std::printf("archive: %s\nmember: %s\n", utf8(archivePath).c_str(), utf8(inside).c_str());
    }
    return kExitOk;
}

}  // namespace kestrel::tool
