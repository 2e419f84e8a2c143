#pragma once

#include <kestrel/archive/MCTT_TarKinds.hpp>
#include <kestrel/archive/MemberIndex.hpp>
#include <kestrel/archive/SavedIndex.hpp>
#include <kestrel/platform/ustring.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::tar {

class SparseMap;
class TarScanner;

// What the scan of one archive found: its members by key, beside them the
// other named entries by their key without trailing slashes with their kind,
// the maps of the sparse members, and how the scan ended. Built once by Build,
// then only read: its queries are const and safe from any number of threads.
class ArchiveIndex {
public:
    using SparseMapPtr = std::shared_ptr<const SparseMap>;

    ArchiveIndex() = default;
    ~ArchiveIndex();
    ArchiveIndex(const ArchiveIndex&) = delete;
    ArchiveIndex& operator=(const ArchiveIndex&) = delete;

    // Indexes every entry the scanner gives, then records how its scan ended.
    // The later of two entries of one name wins, as MemberIndex::Finish says.
    void Build(TarScanner& scanner);
    // The saved form of this index (SavedIndex.hpp), with the identity of the
    // archive it was made from, the archive reader's seek points and the
    // length of the archive's tar stream beside it. Raises std::bad_alloc.
    std::string Save(std::string_view identity, std::string_view seekPoints, std::uint64_t archiveLength) const;
    // Answers from a decoded saved form instead of a scan; keeper holds the
    // bytes parts points into for as long as the index uses them. False,
    // leaving the index empty, unless the form is one a scan of an archive of
    // archiveLength bytes could have made: both indexes whole (see
    // MemberIndex::Adopt), other entries of the kinds a scan gives, the start
    // order naming every member once by ascending start, no member's stored
    // bytes overlapping the next one's or reaching past the archive (but for
    // the last one of a scan cut short or ended by damage), sparse maps that belong to members
    // of their real size and hold, and a scan end inside the archive.
    bool Load(std::shared_ptr<const void> keeper, const SavedIndexParts& parts, std::uint64_t archiveLength);
    // Empties the index; the scan end becomes NotScanned.
    void Clear();
    // Empties the index of an archive whose bytes cannot be read at all: the
    // scan ends cut short at offset 0.
    void MarkUnreadable();
    // After Build over a compressed archive whose data is damaged from offset
    // on (in the decompressed stream): the scan ends there, as Damaged.
    void MarkDamaged(std::uint64_t offset);

    MCTT_ScanEnd ScanEnd() const { return scanEnd_; }
    // The extent of the member of exactly this key.
    bool FindMember(const kestrel::ustring& key, std::uint64_t* start, std::uint64_t* end) const;
    // The map of the sparse member that starts at start, or null.
    SparseMapPtr SparseMapAt(std::uint64_t start) const;
    // What key (forward slashes) stands for: see MCTT_TarFile::GetEntryKind.
    MCTT_EntryKind KindOfKey(const kestrel::ustring& key) const;
    // The member listings show under the normalised view normal: its extent,
    // and its key when key is not null (a pass over the keys when not every
    // key is its own view). False when no member is listed so.
    bool FindListed(const kestrel::ustring& normal, std::uint64_t* start, std::uint64_t* end,
                    kestrel::ustring* key) const;
    // Adds the names directly inside the folder whose normalised view is
    // folder: see MCTT_TarFile::ListTarDir.
    void List(const kestrel::ustring& folder, std::set<kestrel::ustring>& names) const;

private:
    bool HoldsEntries(const kestrel::ustring& folder) const;
    std::optional<MCTT_EntryKind> KindBelowMember(std::u16string_view key) const;
    bool IsFolderEntry(const kestrel::ustring& folder) const;
    const MemberIndex* Normalised() const;
    void BuildNormalisedIndex() const;
    const MemberIndex& ListingIndex() const;

    bool LoadSparseMaps(std::string_view records);
    bool CheckMembers(const SavedIndexParts& parts, std::size_t members, std::uint64_t archiveLength) const;
    std::string SparseRecords() const;
    std::vector<std::uint32_t> StartOrder() const;

    // The saved form the indexes point into, when they were loaded; declared
    // first, so that it goes last.
    std::shared_ptr<const void> image_;
    MemberIndex memberIndex_;
    // Null when every key is its own normalised view; otherwise every entry
    // under its key's normalised view, for listings and folder tests. A scan
    // only arms normaliseOnce_: the first query that needs to know makes it
    // (see Normalised), so that an Open that is never listed pays nothing.
    mutable std::unique_ptr<MemberIndex> normalisedIndex_;
    std::unique_ptr<std::once_flag> normaliseOnce_;
    // The maps of the sparse members, by their start in memberIndex_.
    std::map<std::uint64_t, SparseMapPtr> sparseMaps_;
    MCTT_ScanEnd scanEnd_{MCTT_ScanEndKind::NotScanned, 0};
};

}  // namespace kestrel::tar
