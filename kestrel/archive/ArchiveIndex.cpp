#include <kestrel/archive/ArchiveIndex.hpp>
#include <kestrel/archive/ArchiveKeys.hpp>
#include <kestrel/archive/SparseMap.hpp>
#include <kestrel/archive/TarScanner.hpp>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace kestrel::tar {

ArchiveIndex::~ArchiveIndex() = default;

void ArchiveIndex::Build(TarScanner& scanner)
{
    Clear();
    TarEntry entry;
    kestrel::ustring key;
    while (scanner.Next(entry)) {
        MemberKeyInto(entry.name, key);
        if (entry.kind == MCTT_EntryKind::Member) {
            if (entry.sparse) {
                sparseMaps_.insert_or_assign(entry.start, std::move(entry.sparse));
            }
            memberIndex_.AddMember(key, entry.start, entry.end);
        } else {
            key = FolderKey(std::move(key));
            memberIndex_.AddOther(key, static_cast<std::uint32_t>(entry.kind));
        }
    }
    scanEnd_ = MCTT_ScanEnd{scanner.EndKind(), scanner.EndOffset()};
    memberIndex_.Finish();
    normaliseOnce_ = std::make_unique<std::once_flag>();
}

void ArchiveIndex::Clear()
{
    memberIndex_.Clear();
    normalisedIndex_.reset();
    normaliseOnce_.reset();
    sparseMaps_.clear();
    scanEnd_ = MCTT_ScanEnd{MCTT_ScanEndKind::NotScanned, 0};
    image_.reset();
}

void ArchiveIndex::MarkDamaged(std::uint64_t offset) { scanEnd_ = MCTT_ScanEnd{MCTT_ScanEndKind::Damaged, offset}; }

void ArchiveIndex::MarkUnreadable()
{
    Clear();
    scanEnd_ = MCTT_ScanEnd{MCTT_ScanEndKind::CutShort, 0};
}

// Settled once, by whichever thread asks first.
const MemberIndex* ArchiveIndex::Normalised() const
{
    if (normaliseOnce_) {
        std::call_once(*normaliseOnce_, [this] { BuildNormalisedIndex(); });
    }
    return normalisedIndex_.get();
}

// Nothing when every key is its own view. Other entries go in first, so that
// where a member and another entry share a normalised view, the member is the
// one listed.
void ArchiveIndex::BuildNormalisedIndex() const
{
    bool irregular = false;
    for (std::size_t at = 0; at < memberIndex_.Size() && !irregular; ++at) {
        irregular = !IsNormalKey(memberIndex_.KeyAt(at));
    }
    if (!irregular) {
        return;
    }
    normalisedIndex_ = std::make_unique<MemberIndex>();
    for (const bool members : {false, true}) {
        for (std::size_t at = 0; at < memberIndex_.Size(); ++at) {
            if (memberIndex_.IsMemberAt(at) != members) {
                continue;
            }
            const kestrel::ustring normal = NormalisedKey(memberIndex_.KeyAt(at));
            const MemberIndex::Value value = memberIndex_.ValueAt(at);
            if (members) {
                normalisedIndex_->AddMember(normal, value.start, value.end);
            } else {
                normalisedIndex_->AddOther(normal, value.kind);
            }
        }
    }
    normalisedIndex_->Finish();
}

const MemberIndex& ArchiveIndex::ListingIndex() const
{
    const MemberIndex* normalised = Normalised();
    return normalised != nullptr ? *normalised : memberIndex_;
}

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

bool ArchiveIndex::FindListed(const kestrel::ustring& normal, std::uint64_t* start, std::uint64_t* end,
                              kestrel::ustring* key) const
{
    const auto found = ListingIndex().Find(normal);
    if (!found || !found->isMember) {
        return false;
    }
    *start = found->start;
    *end = found->end;
    if (key == nullptr) {
        return true;
    }
    if (Normalised() == nullptr) {
        *key = normal;
        return true;
    }
    // Members lie apart in the archive, so the start names one key.
    for (std::size_t at = 0; at < memberIndex_.Size(); ++at) {
        if (!memberIndex_.IsMemberAt(at)) {
            continue;
        }
        const auto value = memberIndex_.Find(memberIndex_.KeyAt(at));
        if (value->start == found->start) {
            *key = kestrel::ustring(memberIndex_.KeyAt(at));
            return true;
        }
    }
    return false;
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
    if (const std::optional<MCTT_EntryKind> kind = KindBelowMember(key)) {
        return *kind;
    }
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

// KindOfKey of a key that names a member followed by slashes ("top/a/",
// which ls asks of every member it lists), in an index whose keys are their
// own views: the member's key is looked up (the caller has mostly just done
// so), and both the key itself and whatever lies below the folder follow it
// closely in key order, so no other key is hashed, the whole index is not
// searched and nothing is allocated. Nothing when the key is not of that
// shape.
std::optional<MCTT_EntryKind> ArchiveIndex::KindBelowMember(std::u16string_view key) const
{
    const std::size_t folderEnd = key.find_last_not_of(kKeySlash);
    if (Normalised() != nullptr || folderEnd == std::u16string_view::npos || folderEnd + 1 == key.size()) {
        return std::nullopt;
    }
    // As FolderKey gives it; "." is the top level, which is no member.
    const std::u16string_view folder = key.substr(0, folderEnd + 1);
    const std::optional<std::size_t> at = memberIndex_.PositionOf(folder);
    if (!at || !memberIndex_.IsMemberAt(*at) || !IsNormalKey(folder)) {
        return std::nullopt;
    }
    // The key is the folder's key and more, so it sorts after it.
    const std::size_t keyAt = memberIndex_.LowerBoundAfter(*at, key);
    if (keyAt < memberIndex_.Size() && memberIndex_.KeyAt(keyAt) == key && memberIndex_.IsMemberAt(keyAt)) {
        return MCTT_EntryKind::Member;
    }
    // The folder and one slash, as ListingPrefix makes it.
    const std::u16string_view prefix = key.substr(0, folder.size() + 1);
    const std::size_t below = memberIndex_.LowerBoundAfter(*at, prefix);
    const bool holds = below < memberIndex_.Size() && StartsWith(memberIndex_.KeyAt(below), prefix);
    return holds ? MCTT_EntryKind::Folder : MCTT_EntryKind::Absent;
}

namespace {

constexpr std::size_t kWord = sizeof(std::uint64_t);
// A sparse map's record: start, real size and region count, then its regions.
constexpr std::size_t kSparseRecordHead = 3 * kWord;
constexpr std::size_t kSparseRegion = 2 * kWord;

void AppendWord(std::string& bytes, std::uint64_t value)
{
    char word[kWord];
    std::memcpy(word, &value, kWord);
    bytes.append(word, kWord);
}

std::uint64_t WordAt(std::string_view bytes, std::size_t at)
{
    std::uint64_t value = 0;
    std::memcpy(&value, bytes.data() + at, kWord);
    return value;
}

// The kinds a scan gives entries that are not members.
bool IsOtherKind(std::uint32_t kind)
{
    switch (static_cast<MCTT_EntryKind>(kind)) {
    case MCTT_EntryKind::Folder:
    case MCTT_EntryKind::Link:
    case MCTT_EntryKind::TooLarge:
    case MCTT_EntryKind::Other:
        return true;
    default:
        return false;
    }
}

// The kinds a finished scan ends with.
bool IsScanEndKind(MCTT_ScanEndKind kind)
{
    switch (kind) {
    case MCTT_ScanEndKind::EndBlocks:
    case MCTT_ScanEndKind::EndOfFile:
    case MCTT_ScanEndKind::CutShort:
    case MCTT_ScanEndKind::BadChecksum:
    case MCTT_ScanEndKind::BadHeader:
    case MCTT_ScanEndKind::Empty:
    case MCTT_ScanEndKind::Damaged:
        return true;
    default:
        return false;
    }
}

}  // namespace

// The positions of the members, by ascending start.
std::vector<std::uint32_t> ArchiveIndex::StartOrder() const
{
    std::vector<std::uint32_t> order;
    for (std::size_t at = 0; at < memberIndex_.Size(); ++at) {
        if (memberIndex_.IsMemberAt(at)) {
            order.push_back(static_cast<std::uint32_t>(at));
        }
    }
    std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
        return memberIndex_.EntryAt(a).start < memberIndex_.EntryAt(b).start;
    });
    return order;
}

std::string ArchiveIndex::SparseRecords() const
{
    std::string records;
    for (const auto& [start, map] : sparseMaps_) {
        AppendWord(records, start);
        AppendWord(records, map->RealSize());
        AppendWord(records, map->RegionCount());
        map->EachRegion([&records](std::uint64_t offset, std::uint64_t length) {
            AppendWord(records, offset);
            AppendWord(records, length);
        });
    }
    return records;
}

std::string ArchiveIndex::Save(std::string_view identity, std::string_view seekPoints,
                               std::uint64_t archiveLength) const
{
    const std::vector<std::uint32_t> order = StartOrder();
    const std::string sparse = SparseRecords();
    SavedIndexParts parts;
    parts.identity = identity;
    parts.startOrder = order.data();
    parts.startOrderCount = order.size();
    parts.sparseMaps = sparse;
    parts.seekPoints = seekPoints;
    parts.scanEnd = scanEnd_;
    parts.archiveLength = archiveLength;
    return EncodeSavedIndex(memberIndex_, Normalised(), parts);
}

// Reads the sparse records into maps by start; false when one is cut, out of
// order, or its regions do not hold (SparseMap::Add).
bool ArchiveIndex::LoadSparseMaps(std::string_view records)
{
    std::size_t at = 0;
    bool first = true;
    std::uint64_t previousStart = 0;
    while (at < records.size()) {
        if (records.size() - at < kSparseRecordHead) {
            return false;
        }
        const std::uint64_t start = WordAt(records, at);
        const std::uint64_t realSize = WordAt(records, at + kWord);
        const std::uint64_t regions = WordAt(records, at + 2 * kWord);
        at += kSparseRecordHead;
        if ((!first && start <= previousStart) || regions > (records.size() - at) / kSparseRegion) {
            return false;
        }
        auto map = std::make_shared<SparseMap>(realSize);
        for (std::uint64_t region = 0; region < regions; ++region, at += kSparseRegion) {
            if (!map->Add(WordAt(records, at), WordAt(records, at + kWord))) {
                return false;
            }
        }
        sparseMaps_.emplace_hint(sparseMaps_.end(), start, std::move(map));
        previousStart = start;
        first = false;
    }
    return true;
}

// Walks the members by start, and the sparse maps beside them: every member
// named once, each starting at or after the previous one's stored end (so no
// two overlap) and inside the archive, every map that of a member of its
// real size.
bool ArchiveIndex::CheckMembers(const SavedIndexParts& parts, std::size_t members, std::uint64_t archiveLength) const
{
    if (parts.startOrderCount != members) {
        return false;
    }
    auto sparse = sparseMaps_.begin();
    std::uint64_t storedEnd = 0;
    for (std::uint64_t at = 0; at < parts.startOrderCount; ++at) {
        const std::uint32_t position = parts.startOrder[at];
        // The image's entries are contiguous, and read here straight.
        if (position >= parts.main.entryCount) {
            return false;
        }
        const MemberIndex::Entry& entry = parts.main.entries[position];
        if ((entry.lengthOrKind & MemberIndex::kOtherMark) != 0) {
            return false;
        }
        if (entry.start < storedEnd || entry.start > archiveLength) {
            return false;
        }
        std::uint64_t stored = entry.lengthOrKind;
        if (sparse != sparseMaps_.end() && sparse->first < entry.start) {
            return false;
        }
        if (sparse != sparseMaps_.end() && sparse->first == entry.start) {
            if (sparse->second->RealSize() != entry.lengthOrKind) {
                return false;
            }
            stored = sparse->second->StoredSize();
            ++sparse;
        }
        const bool last = at + 1 == parts.startOrderCount;
        if (stored > archiveLength - entry.start
            && !(last && (parts.scanEnd.kind == MCTT_ScanEndKind::CutShort
                          || parts.scanEnd.kind == MCTT_ScanEndKind::Damaged))) {
            return false;
        }
        // A member of no bytes still has a start of its own, so starts
        // ascend strictly and no position is named twice.
        storedEnd = std::max(entry.start + stored, entry.start + 1);
    }
    return sparse == sparseMaps_.end();
}

bool ArchiveIndex::Load(std::shared_ptr<const void> keeper, const SavedIndexParts& parts, std::uint64_t archiveLength)
{
    Clear();
    std::size_t members = 0;
    const bool loaded = parts.archiveLength == archiveLength && IsScanEndKind(parts.scanEnd.kind)
                        && parts.scanEnd.offset <= archiveLength && memberIndex_.Adopt(parts.main, IsOtherKind, members)
                        && LoadSparseMaps(parts.sparseMaps) && CheckMembers(parts, members, archiveLength);
    if (loaded && parts.hasNormalised) {
        normalisedIndex_ = std::make_unique<MemberIndex>();
        std::size_t normalMembers = 0;
        if (!normalisedIndex_->Adopt(parts.normalised, IsOtherKind, normalMembers)) {
            Clear();
            return false;
        }
    }
    if (!loaded) {
        Clear();
        return false;
    }
    scanEnd_ = parts.scanEnd;
    image_ = std::move(keeper);
    return true;
}

}  // namespace kestrel::tar
