#include "Commands.hpp"
#include "Output.hpp"
#include "Reasons.hpp"
#include "Text.hpp"

#include <kestrel/archive/MCTT_TarFile.hpp>
#include <kestrel/locate/Address.hpp>
#include <kestrel/platform/ustring.hpp>
#include <kestrel/remote/RemoteAddress.hpp>
#include <kestrel/streams/MCTT_iostream.hpp>

#include <fl/filesystem/detail/path_forms.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <system_error>

namespace kestrel::tool {

namespace {

// The names of archives that ls lists when they are named whole.
constexpr const char* kArchiveExtensions[] = {".tar", ".tar.gz", ".tgz", ".tar.zst", ".tzst", ".tar.xz", ".txz"};
constexpr char kRootAddress[] = "#";
constexpr char kNotRemoteArchive[] = "only archives are listed on a web server";
constexpr std::int64_t kNoLength = -1;
constexpr char kFileKind[] = "file";
constexpr char kFolderKind[] = "folder";
constexpr char kLinkKind[] = "link";
constexpr char kOtherKind[] = "other";
constexpr char kMemberKind[] = "member";

// One line of a listing: the relative name, and with -l the kind and length
// before it, as tar -tv gives them.
struct Entry {
    const char* kind;
    std::int64_t length;  // kNoLength for folders and for what has no length
    bool folder;
};

class Printer {
public:
    explicit Printer(bool longFormat) : longFormat_(longFormat) {}

    // Lengths cost a lookup each and are shown only with -l.
    bool showsLengths() const { return longFormat_; }

    // The line is built in one buffer kept from call to call, so that a long
    // listing makes no allocation per entry.
    void print(const std::string& name, const Entry& entry)
    {
        line_.clear();
        if (longFormat_) {
            const std::string length = entry.length == kNoLength ? "-" : std::to_string(entry.length);
            char prefix[kPrefixSize];
            std::snprintf(prefix, sizeof prefix, "%-6s %12s  ", entry.kind, length.c_str());
            line_ = prefix;
        }
        line_ += name;
        if (entry.folder) {
            line_ += '/';
        }
        line_ += '\n';
        writeOut(line_);
    }

private:
    static constexpr std::size_t kPrefixSize = 48;
    bool longFormat_;
    std::string line_;
};

std::string joined(const std::string& folder, const std::string& name)
{
    if (folder.empty()) {
        return name;
    }
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool namesArchive(const std::string& file)
{
    return std::any_of(std::begin(kArchiveExtensions), std::end(kArchiveExtensions),
                       [&file](const char* extension) { return endsWith(file, extension); });
}

// Links are reported as links, never followed, so a recursive listing cannot loop.
Entry fileEntry(const std::string& file)
{
    std::error_code error;
    const std::filesystem::path native = std::filesystem::u8path(file);
    const std::filesystem::file_status status = std::filesystem::symlink_status(native, error);
    if (error) {
        return {kOtherKind, kNoLength, false};
    }
    if (std::filesystem::is_symlink(status)) {
        return {kLinkKind, kNoLength, false};
    }
    if (std::filesystem::is_directory(status)) {
        return {kFolderKind, kNoLength, true};
    }
    if (std::filesystem::is_regular_file(status)) {
        const std::uintmax_t size = std::filesystem::file_size(native, error);
        return {kFileKind, error ? kNoLength : static_cast<std::int64_t>(size), false};
    }
    return {kOtherKind, kNoLength, false};
}

int listFolder(Printer& printer, bool recursive, const std::string& folder, const std::string& relative)
{
    MCTT_iostream lister;
    std::set<kestrel::ustring> names;
    errno = 0;
    if (lister.io_listDir(pathOf(folder), names) < 0) {
        return reportFailure(folder, whyFileNotOpened(pathOf(folder), errno));
    }
    int status = kExitOk;
    for (const kestrel::ustring& name : names) {
        const std::string child = joined(folder, utf8(name));
        const std::string shown = joined(relative, utf8(name));
        const Entry entry = fileEntry(child);
        printer.print(shown, entry);
        if (recursive && entry.folder && listFolder(printer, recursive, child, shown) != kExitOk) {
            status = kExitFailed;
        }
    }
    return status;
}

// The folder part of an address as the index's keys spell folders: forward
// slashes, no trailing slash, and the empty text for the archive's top level.
kestrel::ustring folderKey(const kestrel::ustring& inside)
{
    kestrel::ustring key = fl::filesystem::detail::make_generic_form(kestrel::path(inside, true).string());
    std::replace(key.begin(), key.end(), u'\\', u'/');
    while (!key.empty() && key.back() == u'/') {
        key.pop_back();
    }
    return key == u"." ? kestrel::ustring() : key;
}

kestrel::ustring childKey(const kestrel::ustring& folder, const kestrel::ustring& name)
{
    return folder.empty() ? name : folder + u"/" + name;
}

Entry archiveEntry(const Printer& printer, MCTT_TarFile& archive, const kestrel::ustring& key)
{
    if (archive.GetEntryKind(key) == MCTT_EntryKind::Folder) {
        return {kFolderKind, kNoLength, true};
    }
    return {kMemberKind, printer.showsLengths() ? memberLength(archive, key) : kNoLength, false};
}

// shown holds the path relative to the listed folder; it is extended for
// each entry and cut back afterwards, so that no path is built twice.
void listArchiveFolder(Printer& printer, bool recursive, MCTT_TarFile& archive, const kestrel::ustring& folder,
                       std::string& shown)
{
    std::set<kestrel::ustring> names;
    // An empty folder (the top level of an archive without members) gives -1 and no names.
    archive.ListTarDir(folder, names);
    const std::size_t shownLength = shown.size();
    for (const kestrel::ustring& name : names) {
        const kestrel::ustring key = childKey(folder, name);
        if (shownLength != 0) {
            shown += '/';
        }
        shown += utf8(name);
        const Entry entry = archiveEntry(printer, archive, key);
        printer.print(shown, entry);
        // A member may share its name with a folder that holds others
        // ("top/a" and "top/a/b"): both are listed, as tar -t lists them.
        const bool alsoFolder = !entry.folder && archive.GetEntryKind(key + u'/') == MCTT_EntryKind::Folder;
        if (alsoFolder) {
            printer.print(shown, Entry{kFolderKind, kNoLength, true});
        }
        if (recursive && (entry.folder || alsoFolder)) {
            listArchiveFolder(printer, recursive, archive, key, shown);
        }
        shown.resize(shownLength);
    }
}

int listArchive(Printer& printer, bool recursive, const std::string& argument, const kestrel::path& address)
{
    const ArchiveAddress found = locateArchive(address);
    if (found.archive == nullptr) {
        return reportFailure(argument, whyArchiveNotOpened(found.archivePath));
    }
    const kestrel::ustring folder = folderKey(found.inside);
    const MCTT_EntryKind kind = found.archive->GetEntryKind(folder);
    if (kind == MCTT_EntryKind::Member) {
        printer.print(utf8(folder), archiveEntry(printer, *found.archive, folder));
    } else if (kind == MCTT_EntryKind::Folder) {
        std::string shown;
        listArchiveFolder(printer, recursive, *found.archive, folder, shown);
    } else {
        return reportFailure(argument, whyMemberNotOpened(address));
    }
    const std::string damage = archiveDamage(*found.archive);
    return damage.empty() ? kExitOk : reportFailure(argument, damage);
}

}  // namespace

// A folder lists its entries; ARCHIVE.tar and ARCHIVE.tar#FOLDER list the
// archive's folder; anything else is listed as itself, as ls does.
int listCommand(const CommandLine& line)
{
    Printer printer(line.longFormat);
    const std::string& argument = line.paths.front();
    const kestrel::path address = pathOf(argument);
    if (kestrel::locate::IsMemberAddress(address)) {
        return listArchive(printer, line.recursive, argument, address);
    }
    // An archive on a web server lists as a local one; nothing else there does.
    if (kestrel::remote::IsRemoteAddress(address.string())) {
        return namesArchive(argument) ? listArchive(printer, line.recursive, argument, pathOf(argument + kRootAddress))
                                      : reportFailure(argument, kNotRemoteArchive);
    }
    // As ls does, a link named on the command line is followed.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(std::filesystem::u8path(argument), error);
    if (std::filesystem::is_directory(status)) {
        return listFolder(printer, line.recursive, argument, std::string());
    }
    if (!std::filesystem::exists(status)) {
        return reportFailure(argument, whyFileNotOpened(address, 0));
    }
    const Entry entry = fileEntry(argument);
    if (std::filesystem::is_regular_file(status) && namesArchive(argument)) {
        return listArchive(printer, line.recursive, argument, pathOf(argument + kRootAddress));
    }
    printer.print(argument, entry);
    return kExitOk;
}

}  // namespace kestrel::tool
