/*
 * Splits address texts into an archive path and a member name, and turns the archive part into an
 * open archive borrowed from the process-wide table.
 */
#include <kestrel/locate/Address.hpp>

#include <kestrel/locate/MCLT_TarFileCache.hpp>

namespace kestrel::locate {

namespace {

constexpr char16_t kSplitMark = u'#';
constexpr char16_t kBackslash = u'\\';

const ustring& ArchiveMarker()
{
    static const ustring marker = u".tar#";
    return marker;
}

}  // namespace

bool IsArchiveAddress(const path& address) { return address.string().find(ArchiveMarker()) != ustring::npos; }

bool SplitAddress(const path& address, path& archive, ustring& member)
{
    // text refers to address's own text, so archive must be a different object: it is assigned
    // before member is cut.
    const ustring& text = address.string();
    const std::size_t split = text.find(kSplitMark);
    if (split == ustring::npos) {
        member.clear();
        return false;
    }
    // For example, d\a.tar#\x.txt splits at index 7 into archive d\a.tar and member x.txt.
    archive = text.substr(0, split);
    member = text.substr(split + 1);
    if (!member.empty() && member.front() == kBackslash) {
        member.erase(0, 1);
    }
    return true;
}

MCTT_TarFile* ArchiveOfAddress(const path& address, ustring& inside)
{
    path archivePath;
    if (!SplitAddress(address, archivePath, inside)) {
        return nullptr;
    }
    return MCLT_TarFileCache::instance().GetTarFile(archivePath);
}

}  // namespace kestrel::locate
