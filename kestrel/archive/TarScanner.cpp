#include <kestrel/archive/TarField.hpp>
#include <kestrel/archive/TarScanner.hpp>

#include <limits>

namespace kestrel::tar {

namespace {

// Extended headers are names and a few attributes; one larger than this is
// passed over unread rather than held in memory.
constexpr std::uint64_t kMetadataSizeLimit = std::uint64_t{1} << 20;

constexpr std::uint64_t kLargestOffset = static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max());

bool IsMetadata(char type)
{
    return type == kTypeGnuLongName || type == kTypeGnuLongLink || type == kTypePaxLocal || type == kTypePaxGlobal;
}

// size rounded up to whole blocks; size never exceeds 2^63, so this cannot wrap.
std::uint64_t RoundToBlocks(std::uint64_t size)
{
    return (size + kBlockSize - 1) / kBlockSize * kBlockSize;
}

}  // namespace

bool TarScanner::Next(TarMember& member)
{
    while (ReadHeader()) {
        const std::uint64_t start = position_;
        const char type = header_.Typeflag();
        if (IsMetadata(type)) {
            if (!ReadMetadata(type)) {
                return false;
            }
            continue;
        }
        if (header_.IsDataless()) {
            overrides_.Clear();
            continue;
        }
        std::int64_t size = 0;
        if (!EntrySize(size)) {
            return false;
        }
        const char* name = header_.IsRegular() ? MemberName() : nullptr;
        overrides_.Clear();
        if (type == kTypeGnuSparse && !SkipSparseExtensions()) {
            return false;
        }
        const auto length = static_cast<std::uint64_t>(size);
        if (!SkipData(length)) {
            return false;
        }
        if (name != nullptr && length < kMemberSizeLimit) {
            member.name = name;
            member.start = start;
            member.end = start + length;
            return true;
        }
    }
    return false;
}

bool TarScanner::ReadHeader()
{
    in_.read(header_.data(), kBlockSize);
    if (static_cast<std::uint64_t>(in_.gcount()) != kBlockSize) {
        return false;
    }
    position_ += kBlockSize;
    return true;
}

// Passes over the extension blocks of an old GNU sparse header, which come
// between the header and its data. Uses header_ as the block buffer.
bool TarScanner::SkipSparseExtensions()
{
    bool more = header_.data()[kSparseExtendedField.offset] != '\0';
    while (more) {
        if (!ReadHeader()) {
            return false;
        }
        more = header_.data()[kSparseExtensionMore] != '\0';
    }
    return true;
}

// Takes a long name or pax header into overrides_, or passes over a global
// pax header or long link name. Returns false when the scan must end.
bool TarScanner::ReadMetadata(char type)
{
    const std::int64_t size = header_.Size();
    if (size == kRejectedSize) {
        return false;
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
    }
    return true;
}

// Reads size bytes of entry data into out and moves past the block padding.
bool TarScanner::ReadData(std::uint64_t size, std::string& out)
{
    out.resize(size);
    in_.read(out.data(), static_cast<std::streamsize>(size));
    if (static_cast<std::uint64_t>(in_.gcount()) != size) {
        return false;
    }
    position_ += size;
    return SkipBytes(RoundToBlocks(size) - size);
}

bool TarScanner::SkipData(std::uint64_t size) { return SkipBytes(RoundToBlocks(size)); }

// Moves count bytes forward. Within what the stream has buffered this costs
// no system call, which keeps archives of many small members cheap to index;
// further on it is one seek.
bool TarScanner::SkipBytes(std::uint64_t count)
{
    if (count > kLargestOffset - position_) {
        return false;
    }
    const std::streamsize buffered = in_.rdbuf()->in_avail();
    if (buffered > 0 && count <= static_cast<std::uint64_t>(buffered)) {
        in_.ignore(static_cast<std::streamsize>(count));
    } else if (count > 0) {
        in_.seekg(static_cast<std::streamoff>(position_ + count));
    }
    position_ += count;
    return !in_.fail();
}

bool TarScanner::EntrySize(std::int64_t& size) const
{
    size = overrides_.hasSize ? overrides_.size : header_.Size();
    return size != kRejectedSize;
}

// The name of the regular entry in header_: a long name or pax path that came
// before it, else the ustar prefix joined to the name, else the plain name.
const char* TarScanner::MemberName()
{
    if (overrides_.hasName) {
        currentName_.swap(overrides_.name);
        return currentName_.c_str();
    }
    if (header_.JoinPrefix(currentName_)) {
        return currentName_.c_str();
    }
    return header_.PlainName();
}

}  // namespace kestrel::tar
