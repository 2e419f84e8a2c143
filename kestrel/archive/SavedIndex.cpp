/*
 * Turns an archive's member indexes and seek points into one block of bytes and back. Encoding
 * lays down a zeroed header, appends the sections in enum order while noting each extent in the
 * header, and stores the file size and checksum last. Decoding checks the header, then the
 * extents, and only then hands out pointers into the caller's bytes, which must outlive the
 * decoded parts. Seek points are coded separately, as the contents of one section, and are copied
 * out when read.
 */
#include <kestrel/archive/SavedIndex.hpp>

#include <array>
#include <utility>
#include <cstring>

namespace kestrel::tar {

namespace {

constexpr char kMagic[] = "KSTRLIDX";
// Leaves out the literal's closing zero, so the magic fills exactly the 8 bytes before kVersionAt.
constexpr std::size_t kMagicSize = sizeof(kMagic) - 1;
constexpr std::size_t kVersionAt = 8;
constexpr std::size_t kHeaderSizeAt = 12;
constexpr std::size_t kFileSizeAt = 16;
constexpr std::size_t kChecksumAt = 24;
// The checksum covers the bytes from here on. The 32 before it stay outside: the magic, version
// and sizes are each compared by themselves, and the checksum cannot cover its own field.
constexpr std::size_t kChecked = 32;
constexpr std::size_t kScanKindAt = 32;
constexpr std::size_t kFlagsAt = 36;
constexpr std::size_t kScanOffsetAt = 40;
constexpr std::size_t kArchiveLengthAt = 48;
constexpr std::size_t kSectionsAt = 56;
constexpr std::size_t kSectionFieldSize = 16;
constexpr std::size_t kAlignment = 8;
// 56 + 10 * 16 = 216: adding a section to the enum without enlarging kHeaderSize stops the build
// here.
static_assert(kSectionsAt + saved::kSectionCount * kSectionFieldSize == saved::kHeaderSize);
static_assert(sizeof(MemberIndex::Entry) == 24, "entries are saved as they lie in memory");

// Each section's element size: a section's size must be a whole number of them.
constexpr std::array<std::size_t, saved::kSectionCount> kElementSize{
    1, sizeof(MemberIndex::Entry), sizeof(char16_t), sizeof(std::uint64_t), sizeof(MemberIndex::Entry),
    sizeof(char16_t), sizeof(std::uint64_t), sizeof(std::uint32_t), sizeof(std::uint64_t), 1};

// Numbers are copied to and from the file in the host's own byte order, which matches the format
// only where the low byte of 1 comes first in memory. DecodeSavedIndex refuses other hosts.
bool LittleEndianHost()
{
    const std::uint16_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

// Copies rather than casts, so the address needs no alignment.
std::uint64_t Load64(const unsigned char* at)
{
    std::uint64_t value = 0;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

std::uint32_t Load32(const unsigned char* at)
{
    std::uint32_t value = 0;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

// Takes an offset, not a pointer, so it stays good when the string grows and moves. The bytes must
// already exist, as memcpy does not lengthen the string.
void Store64(std::string& bytes, std::size_t at, std::uint64_t value) { std::memcpy(&bytes[at], &value, sizeof(value)); }
void Store32(std::string& bytes, std::size_t at, std::uint32_t value) { std::memcpy(&bytes[at], &value, sizeof(value)); }

// Rounds up to a multiple of 8: 216 stays 216, while 217 gives (217 + 7) / 8 * 8 = 224.
std::size_t Aligned(std::size_t size) { return (size + kAlignment - 1) / kAlignment * kAlignment; }

// The checksum's constants and steps, those of a well-known public 64-bit
// hash of four lanes.
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;
constexpr std::size_t kStripe = 32;
constexpr std::size_t kLane = 8;

// bits must lie in 1 to 63: with 0, the right shift would be by 64, which is undefined.
std::uint64_t RotateLeft(std::uint64_t value, unsigned bits) { return (value << bits) | (value >> (64 - bits)); }

std::uint64_t Round(std::uint64_t lane, std::uint64_t input)
{
    return RotateLeft(lane + input * kPrime2, 31) * kPrime1;
}

std::uint64_t MergeRound(std::uint64_t hash, std::uint64_t lane)
{
    return (hash ^ Round(0, lane)) * kPrime1 + kPrime4;
}

}  // namespace

// Whole 32-byte stripes go through the lanes, then the tail in steps of 8, 4 and 1. For 47 bytes
// that is one stripe, one 8-byte word, one 4-byte word and three single bytes. The constants,
// rotations and order of steps belong to the file format: change one and files already saved fail
// their check.
std::uint64_t IndexChecksum(const void* data, std::size_t size)
{
    const auto* at = static_cast<const unsigned char*>(data);
    const unsigned char* const end = at + size;
    std::uint64_t hash = 0;
    if (size >= kStripe) {
        // The lanes start from different values, so feeding them equal input still leaves them in
        // different states. The arithmetic wraps modulo 2^64 by design.
        std::uint64_t lanes[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
        for (; end - at >= static_cast<std::ptrdiff_t>(kStripe); at += kStripe) {
            for (std::size_t lane = 0; lane < 4; ++lane) {
                lanes[lane] = Round(lanes[lane], Load64(at + lane * kLane));
            }
        }
        hash = RotateLeft(lanes[0], 1) + RotateLeft(lanes[1], 7) + RotateLeft(lanes[2], 12) + RotateLeft(lanes[3], 18);
        for (const std::uint64_t lane : lanes) {
            hash = MergeRound(hash, lane);
        }
    } else {
        // Under 32 bytes no lane runs, and the tail steps below work from this seed alone.
        hash = kPrime5;
    }
    hash += size;
    for (; end - at >= static_cast<std::ptrdiff_t>(kLane); at += kLane) {
        hash = RotateLeft(hash ^ Round(0, Load64(at)), 27) * kPrime1 + kPrime4;
    }
    // Fewer than 8 bytes are left by now, so this step can apply at most once.
    if (end - at >= 4) {
        hash = RotateLeft(hash ^ (std::uint64_t{Load32(at)} * kPrime1), 23) * kPrime2 + kPrime3;
        at += 4;
    }
    for (; at < end; ++at) {
        hash = RotateLeft(hash ^ (*at * kPrime5), 11) * kPrime1;
    }
    // The last tail bytes have been through few steps; these shifts and multiplications spread
    // them over the whole word.
    hash ^= hash >> 33;
    hash *= kPrime2;
    hash ^= hash >> 29;
    hash *= kPrime3;
    return hash ^ (hash >> 32);
}

namespace {

// Appends sections to the bytes of a saved index, each at the next multiple
// of 8, and records where each lies in the header.
class SectionWriter {
public:
    explicit SectionWriter(std::string& bytes) : bytes_(bytes) {}

    void Begin(saved::Section section)
    {
        // Padding goes before a section, since its start must be aligned for use in place. A
        // 5-byte identity at 216 ends at 221, so the next section begins at 224.
        bytes_.resize(Aligned(bytes_.size()), '\0');
        section_ = section;
        begin_ = bytes_.size();
    }
    void Append(const void* data, std::size_t size)
    {
        // An empty part may come with a null pointer, as startOrder does by default, and that must
        // not reach append.
        if (size != 0) {
            bytes_.append(static_cast<const char*>(data), size);
        }
    }
    // The size is whatever was appended since Begin, so the two must pair up around one section's
    // data. Padding added by the next Begin is not counted.
    void End()
    {
        const std::size_t field = kSectionsAt + section_ * kSectionFieldSize;
        Store64(bytes_, field, begin_);
        Store64(bytes_, field + kLane, bytes_.size() - begin_);
    }
    void Whole(saved::Section section, std::string_view data)
    {
        Begin(section);
        Append(data.data(), data.size());
        End();
    }

private:
    std::string& bytes_;
    saved::Section section_ = saved::kIdentity;
    std::size_t begin_ = 0;
};

// first must be kEntries or kNormalEntries, as units and slots take the two enum values after it.
// The index hands over each table in runs, appended back to back, so the section comes out whole
// however many runs there are.
void WriteIndex(SectionWriter& writer, const MemberIndex& index, saved::Section first)
{
    const auto append = [&writer](const void* data, std::size_t size) { writer.Append(data, size); };
    writer.Begin(first);
    index.EachEntryRun(append);
    writer.End();
    writer.Begin(static_cast<saved::Section>(first + 1));
    index.EachUnitRun(append);
    writer.End();
    writer.Begin(static_cast<saved::Section>(first + 2));
    index.EachSlotRun(append);
    writer.End();
}

// An upper bound for the reserve: each of the three sections needs at most 7 bytes of padding,
// counted here as 8.
std::size_t EncodedSize(const MemberIndex& index)
{
    return index.Size() * sizeof(MemberIndex::Entry) + index.UnitCount() * sizeof(char16_t)
           + index.SlotCount() * sizeof(std::uint64_t) + 3 * kAlignment;
}

}  // namespace

std::string EncodeSavedIndex(const MemberIndex& main, const MemberIndex* normalised, const SavedIndexParts& parts)
{
    std::string bytes;
    bytes.reserve(saved::kHeaderSize + EncodedSize(main) + (normalised != nullptr ? EncodedSize(*normalised) : 0)
                  + parts.identity.size() + parts.startOrderCount * sizeof(std::uint32_t) + parts.sparseMaps.size()
                  + parts.seekPoints.size() + 5 * kAlignment);
    bytes.assign(saved::kHeaderSize, '\0');
    std::memcpy(&bytes[0], kMagic, kMagicSize);
    Store32(bytes, kVersionAt, saved::kVersion);
    Store32(bytes, kHeaderSizeAt, static_cast<std::uint32_t>(saved::kHeaderSize));
    Store32(bytes, kScanKindAt, static_cast<std::uint32_t>(parts.scanEnd.kind));
    Store32(bytes, kFlagsAt, normalised != nullptr ? saved::kNormalisedFlag : 0);
    Store64(bytes, kScanOffsetAt, parts.scanEnd.offset);
    Store64(bytes, kArchiveLengthAt, parts.archiveLength);
    SectionWriter writer(bytes);
    writer.Whole(saved::kIdentity, parts.identity);
    WriteIndex(writer, main, saved::kEntries);
    if (normalised != nullptr) {
        WriteIndex(writer, *normalised, saved::kNormalEntries);
    } else {
        // Empty sections still need an entry with a valid offset: ReadSections would refuse the
        // zeros left in the header, as they lie below 216.
        for (const saved::Section section : {saved::kNormalEntries, saved::kNormalUnits, saved::kNormalSlots}) {
            writer.Whole(section, {});
        }
    }
    writer.Begin(saved::kStartOrder);
    writer.Append(parts.startOrder, parts.startOrderCount * sizeof(std::uint32_t));
    writer.End();
    writer.Whole(saved::kSparseMaps, parts.sparseMaps);
    writer.Whole(saved::kSeekPoints, parts.seekPoints);
    // The size is final only now. The checksum takes in the section table that each End wrote, so
    // no byte from offset 32 on may change after it.
    Store64(bytes, kFileSizeAt, bytes.size());
    Store64(bytes, kChecksumAt, IndexChecksum(bytes.data() + kChecked, bytes.size() - kChecked));
    return bytes;
}

namespace {

struct Extent {
    const unsigned char* data;
    std::uint64_t size;
};

// The sections' extents, each aligned, inside the file, after the header and
// after the section before it, and a whole number of its elements.
bool ReadSections(const unsigned char* data, std::size_t size, std::array<Extent, saved::kSectionCount>& sections)
{
    std::uint64_t previousEnd = saved::kHeaderSize;
    for (std::size_t section = 0; section < saved::kSectionCount; ++section) {
        const unsigned char* field = data + kSectionsAt + section * kSectionFieldSize;
        const std::uint64_t offset = Load64(field);
        const std::uint64_t length = Load64(field + kLane);
        // Testing offset against size first keeps size - offset from wrapping, and comparing
        // length with that remainder avoids a sum that could overflow. With size 1000 and offset
        // 992, a length of 8 passes and 16 fails.
        if (offset % kAlignment != 0 || offset < previousEnd || offset > size || length > size - offset
            || length % kElementSize[section] != 0) {
            return false;
        }
        sections[section] = Extent{data + offset, length};
        // At most size, by the checks above. The next section may start here but not earlier, so
        // no two share bytes.
        previousEnd = offset + length;
    }
    return true;
}

// Copies nothing. The casts rely on the alignment checked for data and for each offset, and the
// divisions are exact because each length was found to be a whole number of elements.
MemberIndex::Image ImageOf(const std::array<Extent, saved::kSectionCount>& sections, saved::Section first)
{
    MemberIndex::Image image;
    image.entries = reinterpret_cast<const MemberIndex::Entry*>(sections[first].data);
    image.entryCount = sections[first].size / sizeof(MemberIndex::Entry);
    image.units = reinterpret_cast<const char16_t*>(sections[first + 1].data);
    image.unitCount = sections[first + 1].size / sizeof(char16_t);
    image.slots = reinterpret_cast<const std::uint64_t*>(sections[first + 2].data);
    image.slotCount = sections[first + 2].size / sizeof(std::uint64_t);
    return image;
}

}  // namespace

bool SavedChecksumHolds(const unsigned char* data, std::size_t size)
{
    // The size test must come first: below a header's worth, the stored checksum might not be
    // there and size - kChecked could wrap.
    return size >= saved::kHeaderSize && Load64(data + kChecksumAt) == IndexChecksum(data + kChecked, size - kChecked);
}

bool DecodeSavedIndex(const unsigned char* data, std::size_t size, SavedIndexParts& parts, bool checksum)
{
    // The order matters: the pointer and size are tested before any field is loaded, and the
    // checksum comes last because it reads nearly the whole file.
    if (!LittleEndianHost() || data == nullptr || size < saved::kHeaderSize
        || reinterpret_cast<std::uintptr_t>(data) % kAlignment != 0 || std::memcmp(data, kMagic, kMagicSize) != 0
        || Load32(data + kVersionAt) != saved::kVersion || Load32(data + kHeaderSizeAt) != saved::kHeaderSize
        || Load64(data + kFileSizeAt) != size
        || (checksum && !SavedChecksumHolds(data, size))) {
        return false;
    }
    const std::uint32_t flags = Load32(data + kFlagsAt);
    std::array<Extent, saved::kSectionCount> sections{};
    if ((flags & ~saved::kNormalisedFlag) != 0 || !ReadSections(data, size, sections)) {
        return false;
    }
    // A file refused above leaves the caller's parts alone; one refused below leaves them reset.
    parts = SavedIndexParts{};
    parts.hasNormalised = (flags & saved::kNormalisedFlag) != 0;
    // The three sizes or-ed together are zero only if each is: a file without the flag may not
    // carry a normalised index.
    if (!parts.hasNormalised
        && (sections[saved::kNormalEntries].size | sections[saved::kNormalUnits].size
            | sections[saved::kNormalSlots].size) != 0) {
        return false;
    }
    const auto text = [&sections](saved::Section section) {
        return std::string_view(reinterpret_cast<const char*>(sections[section].data),
                                static_cast<std::size_t>(sections[section].size));
    };
    parts.identity = text(saved::kIdentity);
    parts.main = ImageOf(sections, saved::kEntries);
    if (parts.hasNormalised) {
        parts.normalised = ImageOf(sections, saved::kNormalEntries);
    }
    parts.startOrder = reinterpret_cast<const std::uint32_t*>(sections[saved::kStartOrder].data);
    parts.startOrderCount = sections[saved::kStartOrder].size / sizeof(std::uint32_t);
    parts.sparseMaps = text(saved::kSparseMaps);
    parts.seekPoints = text(saved::kSeekPoints);
    parts.scanEnd = MCTT_ScanEnd{static_cast<MCTT_ScanEndKind>(Load32(data + kScanKindAt)), Load64(data + kScanOffsetAt)};
    parts.archiveLength = Load64(data + kArchiveLengthAt);
    return true;
}

namespace {

// Three words a point: two offsets, then bits, check and window size packed together.
constexpr std::size_t kSeekPointHeadSize = 24;

void AppendWord(std::string& bytes, std::uint64_t value)
{
    char word[sizeof value];
    std::memcpy(word, &value, sizeof value);
    bytes.append(word, sizeof value);
}

// Reads the bytes of a section front to back; every read is checked against
// what is left.
class SectionReader {
public:
    explicit SectionReader(std::string_view bytes) : bytes_(bytes) {}
    bool Word(std::uint64_t& value) { return Take(&value, sizeof value); }
    bool Take(void* to, std::size_t size)
    {
        // Compared with what is left, because at_ + size could wrap; at_ never passes the end, so
        // the subtraction cannot.
        if (size > bytes_.size() - at_) {
            return false;
        }
        // An empty window has no storage, which memcpy must not be given.
        if (size != 0) {
            std::memcpy(to, bytes_.data() + at_, size);
        }
        at_ += size;
        return true;
    }
    bool Skip(std::size_t size)
    {
        if (size > bytes_.size() - at_) {
            return false;
        }
        at_ += size;
        return true;
    }
    std::size_t Left() const { return bytes_.size() - at_; }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

}  // namespace

std::string EncodeSeekPoints(const archive::SeekIndex& index)
{
    std::string bytes;
    AppendWord(bytes, static_cast<std::uint64_t>(index.format));
    AppendWord(bytes, index.uncompressedSize);
    AppendWord(bytes, index.damageOffset);
    AppendWord(bytes, index.points.size());
    for (const archive::SeekPoint& point : index.points) {
        AppendWord(bytes, point.compressedOffset);
        AppendWord(bytes, point.uncompressedOffset);
        // Bits 16 to 31 stay zero and the window size fills the high half. With bits 3, check 0
        // and a window of 32768 bytes the word is 0x0000800000000003.
        const std::uint64_t small = std::uint64_t{point.bits} | (std::uint64_t{point.check} << 8)
                                    | (static_cast<std::uint64_t>(point.window.size()) << 32);
        AppendWord(bytes, small);
        if (!point.window.empty()) {
            bytes.append(reinterpret_cast<const char*>(point.window.data()), point.window.size());
        }
        // Pads from the string's start, which SectionWriter places at a multiple of 8, so each
        // point's words are aligned in the file too.
        bytes.resize(Aligned(bytes.size()), '\0');
    }
    return bytes;
}

// Works on a local index and moves it out at the end, so a false return leaves the caller's index
// untouched.
bool DecodeSeekPoints(std::string_view bytes, archive::SeekIndex& index)
{
    SectionReader reader(bytes);
    std::uint64_t format = 0;
    std::uint64_t count = 0;
    archive::SeekIndex decoded;
    // count is held against the bytes left before anything is sized by it: a point takes at least
    // 24, so 100 bytes left allow at most 4.
    if (!reader.Word(format) || !reader.Word(decoded.uncompressedSize) || !reader.Word(decoded.damageOffset)
        || !reader.Word(count) || format > 0xFF || count > reader.Left() / kSeekPointHeadSize) {
        return false;
    }
    decoded.format = static_cast<archive::Compression>(format);
    decoded.points.resize(static_cast<std::size_t>(count));
    for (archive::SeekPoint& point : decoded.points) {
        std::uint64_t small = 0;
        if (!reader.Word(point.compressedOffset) || !reader.Word(point.uncompressedOffset) || !reader.Word(small)
            || (small & 0xFFFF0000u) != 0) {
            return false;
        }
        point.bits = static_cast<std::uint8_t>(small & 0xFF);
        point.check = static_cast<std::uint8_t>((small >> 8) & 0xFF);
        const std::uint64_t window = small >> 32;
        // Checked before the resize, which a false size could otherwise drive to nearly 4 GiB.
        if (window > reader.Left()) {
            return false;
        }
        point.window.resize(static_cast<std::size_t>(window));
        // Skip steps over the padding the encoder added: 3 bytes after a window of 5.
        if (!reader.Take(point.window.data(), point.window.size())
            || !reader.Skip(Aligned(point.window.size()) - point.window.size())) {
            return false;
        }
    }
    if (reader.Left() != 0 || !archive::IsUsable(decoded)) {
        return false;
    }
    index = std::move(decoded);
    return true;
}

}  // namespace kestrel::tar
