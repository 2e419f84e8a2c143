/*
 * Tells plain paths from addresses that reach inside a tar archive, and cuts the latter at a "#"
 * into archive path and member name. A ".tar#" address is known by its text alone, while a
 * compressed one also needs the file system to have nothing of the whole name. ArchiveOfAddress
 * feeds the split into the archive table.
 */
#include <kestrel/locate/Address.hpp>

#include <kestrel/locate/MCLT_TarFileCache.hpp>

#include <fl/filesystem/file_status.hpp>

#include <algorithm>

namespace kestrel::locate {

namespace {

constexpr char16_t kSplitMark = u'#';
constexpr char16_t kBackslash = u'\\';

const ustring& ArchiveMarker()
{
    static const ustring marker = u".tar#";
    return marker;
}

// The compressed markers, each ending in the "#" that splits.
const ustring (&CompressedMarkers())[6]
{
    static const ustring markers[6] = {u".tar.gz#", u".tgz#", u".tar.zst#", u".tzst#", u".tar.xz#", u".txz#"};
    return markers;
}

// The position of the "#" of the earliest compressed marker, or npos.
std::size_t CompressedSplit(const ustring& text)
{
    std::size_t split = ustring::npos;
    for (const ustring& marker : CompressedMarkers()) {
        const std::size_t at = text.find(marker);
        if (at != ustring::npos) {
            // The "#" is the marker's last character: in "a.tgz#b" the 5-character marker starts
            // at 1, so the split is at 5. Taking the minimum lets the earliest marker win,
            // whatever its place in the array.
            split = std::min(split, at + marker.size() - 1);
        }
    }
    return split;
}

// Assigns the parts around the "#" at split, as both address forms do.
void SplitAt(const ustring& text, std::size_t split, path& archive, ustring& member)
{
    archive = text.substr(0, split);
    member = text.substr(split + 1);
    // Only one backslash goes: "a.tar#\dir\f" gives the member "dir\f".
    if (!member.empty() && member.front() == kBackslash) {
        member.erase(0, 1);
    }
}

bool ExistsWhole(const path& file) noexcept
{
    try {
        return fl::filesystem::status(file).type() != fl::filesystem::file_type::not_found;
    } catch (...) {
        // The catch also keeps exceptions inside a noexcept function, where one escaping would end
        // the process.
        return true;
    }
}

}  // namespace

bool HoldsCompressedMarker(const path& address) { return CompressedSplit(address.string()) != ustring::npos; }

bool IsCompressedMemberAddress(const path& address)
{
    // The file system is asked last, so a path without a compressed marker costs no status call.
    return !IsArchiveAddress(address) && HoldsCompressedMarker(address) && !ExistsWhole(address);
}

bool SplitCompressedAddress(const path& address, path& archive, ustring& member)
{
    const ustring& text = address.string();
    const std::size_t split = CompressedSplit(text);
    if (split == ustring::npos) {
        member.clear();
        return false;
    }
    SplitAt(text, split, archive, member);
    return true;
}

bool IsArchiveAddress(const path& address) { return address.string().find(ArchiveMarker()) != ustring::npos; }

bool SplitAddress(const path& address, path& archive, ustring& member)
{
    const ustring& text = address.string();
    const std::size_t split = text.find(kSplitMark);
    if (split == ustring::npos) {
        member.clear();
        return false;
    }
    SplitAt(text, split, archive, member);
    return true;
}

bool IsMemberAddress(const path& address) { return IsArchiveAddress(address) || IsCompressedMemberAddress(address); }

bool SplitMemberAddress(const path& address, path& archive, ustring& member)
{
    // The order decides for an address holding both kinds: "a.tar#b.tgz#c" is cut at 5, not at 11,
    // and names a member of "a.tar".
    return IsArchiveAddress(address) ? SplitAddress(address, archive, member)
                                     : SplitCompressedAddress(address, archive, member);
}

MCTT_TarFile* ArchiveOfAddress(const path& address, ustring& inside)
{
    path archivePath;
    if (!SplitMemberAddress(address, archivePath, inside)) {
        return nullptr;
    }
    // The table keeps ownership, so callers must not delete the result; inside is already set even
    // when this gives null.
    return MCLT_TarFileCache::instance().GetTarFile(archivePath);
}

}  // namespace kestrel::locate
