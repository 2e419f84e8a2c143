#pragma once

#include <kestrel/archive/MCTT_TarKinds.hpp>
#include <kestrel/archive/PaxRecords.hpp>
#include <kestrel/archive/ScanReader.hpp>
#include <kestrel/archive/SparseMap.hpp>
#include <kestrel/archive/TarHeader.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::tar {

// An entry found by the scan: a member to index, or the name of an entry that
// is not indexed (a folder, a link, a member too long to index, or anything
// else with a name). name stays valid until the next call of TarScanner::Next.
struct TarEntry {
    MCTT_EntryKind kind{};
    std::string_view name;
    // For a member: the archive offsets of its first stored byte and of one
    // past its logical end, so end - start is the member's length. The stored
    // bytes fill the whole extent unless sparse says where the holes are.
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::shared_ptr<const SparseMap> sparse;
};

// The single forward pass over an archive: reads the 512-byte header blocks,
// takes GNU long names and pax records into the entry they precede, reads the
// maps of GNU sparse members, and moves over member data without reading it.
// The reader must stand at offset 0; its length tells data cut short from
// data that is all there.
class TarScanner {
public:
    explicit TarScanner(ScanReader& in);
    TarScanner(const TarScanner&) = delete;
    TarScanner& operator=(const TarScanner&) = delete;

    // Moves to the next entry with a name and gives it in entry. Returns false
    // when the scan is over; EndKind and EndOffset then say why and where (see
    // MCTT_TarFile::GetScanEnd). Every function below that returns false has
    // recorded the end.
    bool Next(TarEntry& entry);

    MCTT_ScanEndKind EndKind() const { return endKind_; }
    std::uint64_t EndOffset() const { return endOffset_; }

private:
    bool ReadBlock();
    bool Stop(MCTT_ScanEndKind kind, std::uint64_t offset);
    bool StopCutShort();
    bool StopAtFileEnd();
    bool AfterEndMarker() const;
    bool MakeEntry(TarEntry& entry);
    bool TakeSparseMap(char type, std::uint64_t& storedSize, std::shared_ptr<const SparseMap>& sparse);
    static bool AddPairs(const std::vector<std::int64_t>& numbers, SparseMap& map);
    bool ReadOldSparseMap(SparseMap& map);
    bool ReadMapPairs(std::size_t offset, std::size_t count, SparseMap& map, bool& ended) const;
    bool ReadDataMap(std::uint64_t& storedSize, SparseMap& map);
    bool MapLine(std::size_t& at, std::uint64_t storedSize, std::int64_t& value);
    bool ReadMetadata(char type);
    bool ReadData(std::uint64_t size, std::string& out);
    bool SkipData(std::uint64_t size);
    bool SkipBytes(std::uint64_t count);
    std::string_view EntryName();
    void KeepName(TarEntry& entry);

    ScanReader& in_;
    // Archive offset of the next unread byte.
    std::uint64_t position_ = 0;
    // Where the header being read begins: the offset a scan that ends on it reports.
    std::uint64_t headerStart_ = 0;
    // Where the run of zero blocks that the last blocks read belong to
    // begins, or kNoZeroRun.
    std::uint64_t zeroRunStart_;
    MCTT_ScanEndKind endKind_;
    std::uint64_t endOffset_ = 0;
    // Where a header is copied to when it does not lie whole in the reader's buffer.
    std::array<char, kBlockSize> spare_{};
    TarHeader header_{spare_.data()};
    EntryOverrides overrides_;
    std::string metadata_;
    std::string currentName_;
};

}  // namespace kestrel::tar
