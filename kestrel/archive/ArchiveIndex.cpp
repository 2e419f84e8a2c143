#include <kestrel/archive/ArchiveIndex.hpp>
#include <kestrel/archive/ArchiveKeys.hpp>
#include <kestrel/archive/SparseMap.hpp>
#include <kestrel/archive/TarScanner.hpp>

#include <utility>

namespace kestrel::tar {

ArchiveIndex::~ArchiveIndex() = default;

void ArchiveIndex::Build(TarScanner& scanner)
{
    Clear();
    bool irregularKeys = false;
    TarEntry entry;
    while (scanner.Next(entry)) {
        // The scanner's names are whole std::string texts, so NUL-terminated.
        kestrel::ustring key = MemberKey(entry.name.data());
        if (entry.kind == MCTT_EntryKind::Member) {
            if (entry.sparse) {
                sparseMaps_.insert_or_assign(entry.start, std::move(entry.sparse));
            }
            irregularKeys = irregularKeys || !IsNormalKey(key);
            memberIndex_.AddMember(key, entry.start, entry.end);
        } else {
            key = FolderKey(std::move(key));
            irregularKeys = irregularKeys || !IsNormalKey(key);
            memberIndex_.AddOther(key, static_cast<std::uint32_t>(entry.kind));
        }
    }
    scanEnd_ = MCTT_ScanEnd{scanner.EndKind(), scanner.EndOffset()};
    memberIndex_.Finish();
    if (irregularKeys) {
        BuildNormalisedIndex();
    }
}

void ArchiveIndex::Clear()
{
    memberIndex_.Clear();
    normalisedIndex_.reset();
    sparseMaps_.clear();
    scanEnd_ = MCTT_ScanEnd{MCTT_ScanEndKind::NotScanned, 0};
}

void ArchiveIndex::MarkUnreadable()
{
    Clear();
    scanEnd_ = MCTT_ScanEnd{MCTT_ScanEndKind::CutShort, 0};
}

// Other entries go in first, so that where a member and another entry share
// a normalised view, the member is the one listed.
void ArchiveIndex::BuildNormalisedIndex()
{
    normalisedIndex_ = std::make_unique<MemberIndex>();
    for (const bool members : {false, true}) {
        for (std::size_t at = 0; at < memberIndex_.Size(); ++at) {
            if (memberIndex_.IsMemberAt(at) != members) {
                continue;
            }
            const kestrel::ustring normal = NormalisedKey(memberIndex_.KeyAt(at));
            const auto value = memberIndex_.Find(memberIndex_.KeyAt(at));
            if (members) {
                normalisedIndex_->AddMember(normal, value->start, value->end);
            } else {
                normalisedIndex_->AddOther(normal, value->kind);
            }
        }
    }
    normalisedIndex_->Finish();
}

const MemberIndex& ArchiveIndex::ListingIndex() const { return normalisedIndex_ ? *normalisedIndex_ : memberIndex_; }

bool ArchiveIndex::FindMember(const kestrel::ustring& key, std::uint64_t* start, std::uint64_t* end) const
{
    const auto found = memberIndex_.Find(key);
    if (!found || !found->isMember) {
        return false;
    }
    *start = found->start;
    *end = found->end;
    return true;
}

ArchiveIndex::SparseMapPtr ArchiveIndex::SparseMapAt(std::uint64_t start) const
{
    if (sparseMaps_.empty()) {
        return nullptr;
    }
    const auto sparse = sparseMaps_.find(start);
    return sparse != sparseMaps_.end() ? sparse->second : nullptr;
}

void ArchiveIndex::List(const kestrel::ustring& folder, std::set<kestrel::ustring>& names) const
{
    const kestrel::ustring prefix = ListingPrefix(folder);
    const MemberIndex& index = ListingIndex();
    // Keys that begin with the prefix are contiguous in key order, and so are
    // those below each subfolder: once one member there names the subfolder,
    // the rest are stepped over.
    std::size_t at = index.LowerBound(prefix);
    while (at < index.Size() && StartsWith(index.KeyAt(at), prefix)) {
        // Views never hold empty components, so no name is empty but for a
        // view that is the top level itself, which is not listed.
        const std::u16string_view rest = index.KeyAt(at).substr(prefix.size());
        const std::size_t slash = rest.find(kKeySlash);
        if (!index.IsMemberAt(at) || slash == std::u16string_view::npos) {
            if (index.IsMemberAt(at) && !rest.empty()) {
                names.emplace(rest);
            }
            ++at;
        } else {
            const std::u16string_view child = rest.substr(0, slash);
            names.emplace(child);
            at = index.LowerBound(prefix + kestrel::ustring(child) + kAfterSlash);
        }
    }
}

// Whether any member or other named entry lies below the folder of
// normalised view folder (not the top level), as the listing sees keys.
bool ArchiveIndex::HoldsEntries(const kestrel::ustring& folder) const
{
    const kestrel::ustring prefix = ListingPrefix(folder);
    const MemberIndex& index = ListingIndex();
    const std::size_t at = index.LowerBound(prefix);
    return at < index.Size() && StartsWith(index.KeyAt(at), prefix);
}

// Whether the folder of normalised view folder was written as a folder
// entry: by that exact key, or by a key of the same normalised view.
bool ArchiveIndex::IsFolderEntry(const kestrel::ustring& folder) const
{
    const auto other = ListingIndex().Find(folder);
    return other && !other->isMember && static_cast<MCTT_EntryKind>(other->kind) == MCTT_EntryKind::Folder;
}

MCTT_EntryKind ArchiveIndex::KindOfKey(const kestrel::ustring& key) const
{
    const auto found = memberIndex_.Find(key);
    if (found && found->isMember) {
        return MCTT_EntryKind::Member;
    }
    const kestrel::ustring folder = FolderKey(key);
    if (folder.empty()) {
        return MCTT_EntryKind::Folder;
    }
    const auto other = memberIndex_.Find(folder);
    if (other && !other->isMember) {
        return static_cast<MCTT_EntryKind>(other->kind);
    }
    const kestrel::ustring normal = NormalisedKey(folder);
    if (normal.empty() || IsFolderEntry(normal) || HoldsEntries(normal)) {
        return MCTT_EntryKind::Folder;
    }
    return MCTT_EntryKind::Absent;
}

}  // namespace kestrel::tar
