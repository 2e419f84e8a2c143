#include <kestrel/archive/TarField.hpp>
#include <kestrel/archive/TarScanner.hpp>

#include <limits>
#include <utility>

namespace kestrel::tar {

namespace {

// Extended headers are names and a few attributes; one larger than this is
// passed over unread rather than held in memory. The map at the start of a
// sparse member's data is held to the same bound.
constexpr std::uint64_t kMetadataSizeLimit = std::uint64_t{1} << 20;

constexpr std::uint64_t kLargestOffset = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

constexpr std::uint64_t kNoZeroRun = std::numeric_limits<std::uint64_t>::max();
// Zero blocks in a row that end an archive whatever follows them.
constexpr std::uint64_t kEndMarkerBlocks = 2;

// Map pairs in an old GNU sparse header and in each of its extension blocks.
constexpr std::size_t kHeaderMapPairs = kSparseMapField.width / kSparsePairWidth;
constexpr std::size_t kExtensionMapPairs = kSparseExtensionMapField.width / kSparsePairWidth;

constexpr char kMapLineEnd = '\n';

bool IsMetadata(char type)
{
    return type == kTypeGnuLongName || type == kTypeGnuLongLink || type == kTypePaxLocal || type == kTypePaxGlobal;
}

MCTT_EntryKind DatalessKind(char type)
{
    if (type == kTypeFolder) {
        return MCTT_EntryKind::Folder;
    }
    if (type == kTypeFirstDataless || type == kTypeSymlink) {
        return MCTT_EntryKind::Link;
    }
    return MCTT_EntryKind::Other;
}

// size rounded up to whole blocks; size never exceeds 2^63, so this cannot wrap.
std::uint64_t RoundToBlocks(std::uint64_t size)
{
    return (size + kBlockSize - 1) / kBlockSize * kBlockSize;
}

}  // namespace

TarScanner::TarScanner(ScanReader& in)
    : in_(in), zeroRunStart_(kNoZeroRun), endKind_(MCTT_ScanEndKind::NotScanned)
{
}

bool TarScanner::Next(TarEntry& entry)
{
    for (;;) {
        headerStart_ = position_;
        if (!ReadBlock()) {
            return StopAtFileEnd();
        }
        // The zero blocks that end an archive are no headers: they carry no
        // checksum, and an extended header before them names nothing.
        const TarHeader::Check check = header_.Verify();
        if (check == TarHeader::Check::Zero) {
            overrides_.Clear();
            if (zeroRunStart_ == kNoZeroRun) {
                zeroRunStart_ = headerStart_;
            }
            continue;
        }
        if (check == TarHeader::Check::Damaged) {
            return AfterEndMarker() ? Stop(MCTT_ScanEndKind::EndBlocks, zeroRunStart_)
                                    : Stop(MCTT_ScanEndKind::BadChecksum, headerStart_);
        }
        zeroRunStart_ = kNoZeroRun;
        const char type = header_.Typeflag();
        if (IsMetadata(type)) {
            if (!ReadMetadata(type)) {
                return false;
            }
            continue;
        }
        entry.name = EntryName();
        entry.start = position_;
        if (header_.IsDataless()) {
            entry.kind = DatalessKind(type);
            entry.sparse.reset();
        } else if (!MakeEntry(entry)) {
            return false;
        }
        overrides_.Clear();
        if (!entry.name.empty()) {
            return true;
        }
    }
}

bool TarScanner::Stop(MCTT_ScanEndKind kind, std::uint64_t offset)
{
    endKind_ = kind;
    endOffset_ = offset;
    in_.Release();
    return false;
}

bool TarScanner::StopCutShort() { return Stop(MCTT_ScanEndKind::CutShort, in_.Length()); }

// Whether a whole end marker stands right before the block at headerStart_.
// Whatever follows one (a tail shorter than a block, or bytes that are no
// header, as tools that pad or append to archives leave) is not the archive's;
// archives written one after another are still read on.
bool TarScanner::AfterEndMarker() const
{
    return zeroRunStart_ != kNoZeroRun && headerStart_ - zeroRunStart_ >= kEndMarkerBlocks * kBlockSize;
}

// No whole block could be read where the next header should stand.
bool TarScanner::StopAtFileEnd()
{
    const std::uint64_t fileSize = in_.Length();
    if (position_ != fileSize && AfterEndMarker()) {
        return Stop(MCTT_ScanEndKind::EndBlocks, zeroRunStart_);
    }
    if (position_ != fileSize) {
        return StopCutShort();
    }
    if (fileSize == 0) {
        return Stop(MCTT_ScanEndKind::Empty, 0);
    }
    if (zeroRunStart_ != kNoZeroRun) {
        return Stop(MCTT_ScanEndKind::EndBlocks, zeroRunStart_);
    }
    return Stop(MCTT_ScanEndKind::EndOfFile, position_);
}

bool TarScanner::ReadBlock()
{
    const char* block = in_.Take(kBlockSize, spare_.data());
    if (block == nullptr) {
        return false;
    }
    header_ = TarHeader(block);
    position_ += kBlockSize;
    return true;
}

// The member, or the name of an entry that is not indexed, whose header is in
// header_; moves past its data.
bool TarScanner::MakeEntry(TarEntry& entry)
{
    const std::int64_t size = overrides_.hasSize ? overrides_.size : header_.Size();
    if (size == kRejectedSize) {
        return Stop(MCTT_ScanEndKind::BadHeader, headerStart_);
    }
    const char type = header_.Typeflag();
    const bool regular = header_.IsRegular() || type == kTypeGnuSparse;
    auto stored = static_cast<std::uint64_t>(size);
    entry.sparse.reset();
    if (type == kTypeGnuSparse || (regular && overrides_.sparse.IsSparse())) {
        // The map's blocks are read over the buffer the name may lie in.
        KeepName(entry);
        if (!TakeSparseMap(type, stored, entry.sparse)) {
            return false;
        }
    }
    entry.start = position_;
    if (!SkipData(stored)) {
        return false;
    }
    const std::uint64_t length = entry.sparse ? entry.sparse->RealSize() : stored;
    if (!regular) {
        entry.kind = type == kTypeGnuDumpdir ? MCTT_EntryKind::Folder : MCTT_EntryKind::Other;
    } else if (!entry.sparse && !entry.name.empty() && entry.name.back() == '/') {
        // Old archives mark a folder only by the slash that ends its name.
        entry.kind = MCTT_EntryKind::Folder;
    } else if (length >= kMemberSizeLimit) {
        entry.kind = MCTT_EntryKind::TooLarge;
    } else {
        entry.kind = MCTT_EntryKind::Member;
        entry.end = entry.start + length;
    }
    return true;
}

// Builds the map of a sparse member, from the old header and its extension
// blocks or from the pax records, the latest layout's map being read from the
// start of the data (storedSize then loses the map's blocks). A map that is
// malformed or claims more data than is stored ends the scan.
bool TarScanner::TakeSparseMap(char type, std::uint64_t& storedSize, std::shared_ptr<const SparseMap>& sparse)
{
    const SparseRecords& records = overrides_.sparse;
    const std::int64_t realSize =
        type == kTypeGnuSparse ? header_.Number(kSparseRealSizeField.offset) : records.realSize;
    if (realSize == kRejectedSize || (type != kTypeGnuSparse && (records.malformed || !records.hasRealSize))) {
        return Stop(MCTT_ScanEndKind::BadHeader, headerStart_);
    }
    SparseMap map(static_cast<std::uint64_t>(realSize));
    bool read = false;
    if (type == kTypeGnuSparse) {
        read = ReadOldSparseMap(map);
    } else if (records.InDataMap()) {
        read = ReadDataMap(storedSize, map);
    } else {
        read = AddPairs(records.map, map) || Stop(MCTT_ScanEndKind::BadHeader, headerStart_);
    }
    if (!read) {
        return false;
    }
    if (map.StoredSize() > storedSize) {
        return Stop(MCTT_ScanEndKind::BadHeader, headerStart_);
    }
    sparse = std::make_shared<const SparseMap>(std::move(map));
    return true;
}

// Adds offset and length pairs; false when there is an odd number or one does not fit the map.
bool TarScanner::AddPairs(const std::vector<std::int64_t>& numbers, SparseMap& map)
{
    if (numbers.size() % 2 != 0) {
        return false;
    }
    for (std::size_t at = 0; at < numbers.size(); at += 2) {
        if (numbers[at] < 0 || numbers[at + 1] < 0
            || !map.Add(static_cast<std::uint64_t>(numbers[at]), static_cast<std::uint64_t>(numbers[at + 1]))) {
            return false;
        }
    }
    return true;
}

// The pairs in the old GNU sparse header held in header_, then those of the
// extension blocks that follow it, which are read into header_ in turn. The
// first pair whose offset field is empty ends the map.
bool TarScanner::ReadOldSparseMap(SparseMap& map)
{
    bool ended = false;
    if (!ReadMapPairs(kSparseMapField.offset, kHeaderMapPairs, map, ended)) {
        return Stop(MCTT_ScanEndKind::BadHeader, headerStart_);
    }
    bool more = header_.data()[kSparseExtendedField.offset] != '\0';
    while (more) {
        if (!ReadBlock()) {
            return StopCutShort();
        }
        if (!ReadMapPairs(kSparseExtensionMapField.offset, kExtensionMapPairs, map, ended)) {
            return Stop(MCTT_ScanEndKind::BadHeader, headerStart_);
        }
        more = header_.data()[kSparseExtensionMore] != '\0';
    }
    return true;
}

bool TarScanner::ReadMapPairs(std::size_t offset, std::size_t count, SparseMap& map, bool& ended) const
{
    for (std::size_t pair = 0; pair < count && !ended; ++pair) {
        const std::size_t at = offset + pair * kSparsePairWidth;
        if (header_.data()[at] == '\0') {
            ended = true;
            break;
        }
        const std::int64_t start = header_.Number(at);
        const std::int64_t length = header_.Number(at + kSparseNumberWidth);
        if (start == kRejectedSize || length == kRejectedSize
            || !map.Add(static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(length))) {
            return false;
        }
    }
    return true;
}

// The map at the start of the data: decimal lines giving the count of regions
// and then each region's offset and length, padded to whole blocks. It is read
// a block at a time into metadata_, within the stored data and kMetadataSizeLimit.
bool TarScanner::ReadDataMap(std::uint64_t& storedSize, SparseMap& map)
{
    metadata_.clear();
    std::size_t at = 0;
    std::int64_t count = 0;
    if (!MapLine(at, storedSize, count)) {
        return false;
    }
    std::vector<std::int64_t> numbers;
    for (std::int64_t pair = 0; pair < count; ++pair) {
        std::int64_t start = 0;
        std::int64_t length = 0;
        if (!MapLine(at, storedSize, start) || !MapLine(at, storedSize, length)) {
            return false;
        }
        numbers.push_back(start);
        numbers.push_back(length);
    }
    if (!AddPairs(numbers, map)) {
        return Stop(MCTT_ScanEndKind::BadHeader, headerStart_);
    }
    storedSize -= metadata_.size();
    return true;
}

// The next decimal line of the data map from at, reading further blocks as needed.
bool TarScanner::MapLine(std::size_t& at, std::uint64_t storedSize, std::int64_t& value)
{
    std::size_t end;
    while ((end = metadata_.find(kMapLineEnd, at)) == std::string::npos) {
        const std::size_t held = metadata_.size();
        if (held + kBlockSize > storedSize || held + kBlockSize > kMetadataSizeLimit) {
            return Stop(MCTT_ScanEndKind::BadHeader, headerStart_);
        }
        metadata_.resize(held + kBlockSize);
        if (in_.Read(metadata_.data() + held, kBlockSize) != kBlockSize) {
            return StopCutShort();
        }
        position_ += kBlockSize;
    }
    value = ParseDecimal(metadata_.data() + at, end - at);
    at = end + 1;
    return value != kRejectedSize || Stop(MCTT_ScanEndKind::BadHeader, headerStart_);
}

// Takes a long name or pax header into overrides_, or passes over a global
// pax header or long link name. Returns false when the scan must end.
bool TarScanner::ReadMetadata(char type)
{
    const std::int64_t size = header_.Size();
    if (size == kRejectedSize) {
        return Stop(MCTT_ScanEndKind::BadHeader, headerStart_);
    }
    const auto length = static_cast<std::uint64_t>(size);
    const bool wanted = type == kTypeGnuLongName || type == kTypePaxLocal;
    if (!wanted || length > kMetadataSizeLimit) {
        return SkipData(length);
    }
    if (!ReadData(length, metadata_)) {
        return false;
    }
    if (type == kTypePaxLocal) {
        ApplyPaxRecords(metadata_, overrides_);
    } else {
        // The name is NUL-terminated inside its data.
        overrides_.name.assign(metadata_.c_str());
        overrides_.hasName = true;
        overrides_.pending = true;
    }
    return true;
}

// Reads size bytes of entry data into out and moves past the block padding.
bool TarScanner::ReadData(std::uint64_t size, std::string& out)
{
    out.resize(size);
    if (in_.Read(out.data(), size) != size) {
        return StopCutShort();
    }
    position_ += size;
    return SkipBytes(RoundToBlocks(size) - size);
}

bool TarScanner::SkipData(std::uint64_t size) { return SkipBytes(RoundToBlocks(size)); }

// Moves count bytes forward; within the reader's buffer this costs no read.
// Data that runs past the end of the file is not detected here: the next
// header read finds the file's end.
bool TarScanner::SkipBytes(std::uint64_t count)
{
    if (count > kLargestOffset - position_) {
        return Stop(MCTT_ScanEndKind::BadHeader, headerStart_);
    }
    in_.Skip(count);
    position_ += count;
    return true;
}

// The name of the entry in header_: a sparse member's real name, a long name
// or pax path that came before it, else the ustar prefix joined to the name,
// else the name field. The name field is given where it lies, in the block
// header_ reads, which the next read may overwrite (see KeepName); the others
// are held in currentName_.
std::string_view TarScanner::EntryName()
{
    if (overrides_.sparse.hasName) {
        currentName_.swap(overrides_.sparse.name);
    } else if (overrides_.hasName) {
        currentName_.swap(overrides_.name);
    } else if (!header_.JoinPrefix(currentName_)) {
        return header_.Name();
    }
    return currentName_;
}

// Copies an entry's name that lies in the header block into currentName_,
// before reads that may overwrite that block.
void TarScanner::KeepName(TarEntry& entry)
{
    if (entry.name.data() != currentName_.data()) {
        currentName_.assign(entry.name);
        entry.name = currentName_;
    }
}

}  // namespace kestrel::tar
