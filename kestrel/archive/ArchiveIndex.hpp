#pragma once

#include <kestrel/archive/MCTT_TarKinds.hpp>
#include <kestrel/archive/MemberIndex.hpp>
#include <kestrel/platform/ustring.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <set>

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
    // Empties the index; the scan end becomes NotScanned.
    void Clear();
    // Empties the index of an archive whose bytes cannot be read at all: the
    // scan ends cut short at offset 0.
    void MarkUnreadable();

    MCTT_ScanEnd ScanEnd() const { return scanEnd_; }
    // The extent of the member of exactly this key.
    bool FindMember(const kestrel::ustring& key, std::uint64_t* start, std::uint64_t* end) const;
    // The map of the sparse member that starts at start, or null.
    SparseMapPtr SparseMapAt(std::uint64_t start) const;
    // What key (forward slashes) stands for: see MCTT_TarFile::GetEntryKind.
    MCTT_EntryKind KindOfKey(const kestrel::ustring& key) const;
    // Adds the names directly inside the folder whose normalised view is
    // folder: see MCTT_TarFile::ListTarDir.
    void List(const kestrel::ustring& folder, std::set<kestrel::ustring>& names) const;

private:
    bool HoldsEntries(const kestrel::ustring& folder) const;
    bool IsFolderEntry(const kestrel::ustring& folder) const;
    void BuildNormalisedIndex();
    const MemberIndex& ListingIndex() const;

    MemberIndex memberIndex_;
    // Null when every key is its own normalised view; otherwise every entry
    // under its key's normalised view, for listings and folder tests.
    std::unique_ptr<MemberIndex> normalisedIndex_;
    // The maps of the sparse members, by their start in memberIndex_.
    std::map<std::uint64_t, SparseMapPtr> sparseMaps_;
    MCTT_ScanEnd scanEnd_{MCTT_ScanEndKind::NotScanned, 0};
};

}  // namespace kestrel::tar
