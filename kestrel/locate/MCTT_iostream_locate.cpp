// The members of MCTT_iostream that find files by path: address splitting,
// opening by path and folder listing.

#include <kestrel/streams/MCTT_iostream.hpp>

#include <kestrel/archive/MCTT_TarFile.hpp>
#include <kestrel/locate/MCLT_TarFileCache.hpp>

#include <fl/filesystem/detail/path_forms.hpp>
#include <fl/filesystem/directory_iterator.hpp>
#include <fl/filesystem/file_status.hpp>
#include <fl/filesystem/fopen.hpp>

#include <unistd.h>

#include <string>

namespace {

constexpr int kPlainPath = 1;
constexpr int kArchiveAddress = 2;
constexpr int kSplit = 0;
constexpr int kNoSplit = -1;
constexpr int kOpened = 1;
constexpr int kNotOpened = 0;
constexpr int32_t kListFailed = -1;
constexpr char16_t kSplitMark = u'#';
constexpr char16_t kBackslash = u'\\';
constexpr int kDirectoryIteratorMode = 0;

const kestrel::ustring& archiveMarker()
{
    static const kestrel::ustring marker = u".tar#";
    return marker;
}

bool namesFolder(const kestrel::path& file)
{
    try {
        return fl::filesystem::file_status::is_directory(fl::filesystem::status(file));
    } catch (...) {
        // A path whose status cannot be had is opened like any other file.
        return false;
    }
}

bool isStandardStream(FILE* f) { return f == stdin || f == stdout || f == stderr; }

}  // namespace

int MCTT_iostream::ScanURL(const kestrel::path& address)
{
    return address.string().find(archiveMarker()) == kestrel::ustring::npos ? kPlainPath : kArchiveAddress;
}

int MCTT_iostream::ScanTarURL(const kestrel::path& address, kestrel::path& archive, kestrel::ustring& member)
{
    const kestrel::ustring& text = address.string();
    const std::size_t split = text.find(kSplitMark);
    if (split == kestrel::ustring::npos) {
        member.clear();
        return kNoSplit;
    }
    archive = text.substr(0, split);
    member = text.substr(split + 1);
    if (!member.empty() && member.front() == kBackslash) {
        member.erase(0, 1);
    }
    return kSplit;
}

// Opening a stream that still holds a C file, a gzip handle or a member
// descriptor closes them first, so that nothing leaks; a standard input, output
// or error stream is forgotten, not closed. The character queue is left as it is.
int MCTT_iostream::io_fopen(const kestrel::path& name, const char* openMode)
{
    if (isStandardStream(file)) {
        file = nullptr;
    }
    closeHeld();

    const int kind = ScanURL(name);
    if (kind == kPlainPath) {
        type = MCTT_TYPE_FILE;
        SetMode(openMode);
        SetReadMode();
        if (namesFolder(name)) {
            return kNotOpened;
        }
        const bool compressed = fl::filesystem::detail::extract_extension(name.string()) == u"gz";
        file = fl::filesystem::fopen(name, openMode);
        gzfile = nullptr;
        if (compressed && file != nullptr) {
            const char gzipMode[] = {openMode[0], '\0'};
            const int duplicate = ::dup(::fileno(file));
            gzfile = duplicate < 0 ? nullptr : gzdopen(duplicate, gzipMode);
            if (gzfile == nullptr) {
                if (duplicate >= 0) {
                    ::close(duplicate);
                }
                std::fclose(file);
                file = nullptr;
            }
        }
        return file != nullptr || gzfile != nullptr ? kOpened : kNotOpened;
    }
    if (kind != kArchiveAddress) {
        return kNotOpened;
    }

    kestrel::path archivePath;
    kestrel::ustring member;
    if (ScanTarURL(name, archivePath, member) != kSplit) {
        return kNotOpened;
    }
    tarFile = MCLT_TarFileCache::instance().GetTarFile(archivePath);
    if (tarFile == nullptr) {
        return kNotOpened;
    }
    const int32_t opened = tarFile->lfopen(member, openMode);
    if (opened == 0) {
        type = MCTT_TYPE_NONE;
        tarFile = nullptr;
        return kNotOpened;
    }
    type = MCTT_TYPE_LIBFILE;
    descriptor = opened;
    return kOpened;
}

// A folder of the file system adds its names to the set; an archive folder
// replaces the set's contents. Listing an archive folder on a stream that is
// reading a file or a member leaves the stream's handles and archive alone.
int32_t MCTT_iostream::io_listDir(const kestrel::path& folder, std::set<kestrel::ustring>& names)
{
    const int kind = ScanURL(folder);
    if (kind == kPlainPath) {
        if (folder.empty()) {
            return static_cast<int32_t>(names.size());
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
        return static_cast<int32_t>(names.size());
    }
    if (kind != kArchiveAddress) {
        return kListFailed;
    }

    // A descriptor held under another kind (after SetString, say) still belongs
    // to its archive, so it counts too: replacing tarFile would make a later
    // close release a descriptor of the wrong archive.
    const bool reading = (type == MCTT_TYPE_FILE && (file != nullptr || gzfile != nullptr)) ||
                         (tarFile != nullptr && descriptor != 0);
    if (!reading) {
        file = nullptr;
        gzfile = nullptr;
    }
    kestrel::path archivePath;
    kestrel::ustring inside;
    if (ScanTarURL(folder, archivePath, inside) != kSplit) {
        return kListFailed;
    }
    MCTT_TarFile* archive = MCLT_TarFileCache::instance().GetTarFile(archivePath);
    if (!reading) {
        tarFile = archive;
    }
    if (archive == nullptr) {
        return kListFailed;
    }
    return archive->ListTarDir(inside, names);
}
