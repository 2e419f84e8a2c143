// Archives built from the input with sound checksums, so that the scan gets
// past the checksum test to the special headers: plain members, GNU long
// names, pax path and size records, old GNU sparse maps (with an extension
// block when they hold more than four regions) and pax sparse maps of formats
// 0.1 and 1.0. Some header bytes are then changed and their checksums made
// sound again. Every member is read back: members that lie wholly before the
// first changed header must be found with exactly the length and bytes that
// were written (holes read as zeros); later ones must at least read within
// their length, in pieces of the input's size, after a seek as well as from
// the start. An archive left unchanged must also end at its end blocks.
//
// Input: a member count, then for each member a kind, a name length and seed,
// a content seed, a length (or, for sparse kinds, a region count and each
// region's gap and length, and the hole after the last), and flags; then a
// count of changes, each a header number, an offset in the header and a mask;
// then the read size.

#include <kestrel/archive/MCTT_TarFile.hpp>

#include <fl/i18n/string_conversion.hpp>

#include "../tests/kestrel/archive/TarBuilder.hpp"
#include "FuzzInput.hpp"
#include "Require.hpp"
#include "TempDir.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using kestrel::fuzz::FuzzInput;
using kestrel::fuzz::require;
using kestrel::testing::kTarBlock;
using kestrel::testing::OctalSize;
using kestrel::testing::PaxRecord;
using kestrel::testing::TarHeaderBlock;

enum Kind : uint8_t { kPlain, kLongName, kPaxPathAndSize, kOldSparse, kPaxSparse01, kPaxSparse10, kKinds };

constexpr std::size_t kMostMembers = 8;
constexpr std::size_t kMostContent = 4000;
constexpr std::size_t kMostRegions = 10;
constexpr unsigned kMostGap = 2000;
constexpr unsigned kMostRegion = 700;
constexpr unsigned kMostTail = 1000;
constexpr std::size_t kMostChanges = 4;
constexpr unsigned kMostReadSize = 4096;
constexpr std::size_t kMostUncheckedBytes = 64 * 1024;
// A ustar name field holds 100 bytes; longer names need a special header.
constexpr std::size_t kNameField = 100;
constexpr std::size_t kLongestName = 300;
// Longer than the changes one input makes, so that no change of later
// headers turns one member's name into an earlier one's.
constexpr std::size_t kShortestName = 8;
// Old GNU sparse headers: four regions in the header, 21 in an extension block
// (whose own flag for a further block stays 0).
constexpr std::size_t kOldSparseAt = 386;
constexpr std::size_t kOldSparseEntry = 24;
constexpr std::size_t kOldSparseInHeader = 4;
constexpr std::size_t kOldExtendedAt = 482;
constexpr std::size_t kOldRealSizeAt = 483;
constexpr std::size_t kExtensionEntries = 21;
constexpr std::size_t kChecksumAt = 148;
constexpr std::size_t kChecksumWidth = 8;
constexpr std::size_t kFieldWidth = 12;

struct Region {
    uint64_t offset;
    uint64_t length;
};

// What was written for one member: its key, its content (holes as zeros),
// and where its blocks lie in the archive.
struct Written {
    std::string name;
    std::string content;
    std::size_t end;
};

uint32_t nextRandom(uint32_t& state)
{
    state = state * 1103515245u + 12345u;
    return state >> 8;
}

std::string randomBytes(uint32_t seed, std::size_t length)
{
    std::string bytes(length, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(nextRandom(seed));
    }
    return bytes;
}

// Names of two different members differ in their first two bytes, so that
// one changed byte cannot make one member's name another's.
std::string memberName(std::size_t index, std::size_t length, uint32_t seed)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789._-";
    std::string name(2, static_cast<char>('A' + index));
    while (name.size() < length) {
        name += kLetters[nextRandom(seed) % (sizeof kLetters - 1)];
    }
    return name;
}

// Holes of the input's lengths between data regions, and one after them.
std::vector<Region> sparseRegions(FuzzInput& in, uint64_t& realSize)
{
    const std::size_t count = 1 + in.byte() % kMostRegions;
    std::vector<Region> regions;
    uint64_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        at += in.u16() % kMostGap;
        const uint64_t length = 1 + in.u16() % kMostRegion;
        regions.push_back({at, length});
        at += length;
    }
    realSize = at + in.u16() % kMostTail;
    return regions;
}

std::string expanded(const std::vector<Region>& regions, uint64_t realSize, const std::string& stored)
{
    std::string content(realSize, '\0');
    std::size_t from = 0;
    for (const Region& region : regions) {
        content.replace(region.offset, region.length, stored, from, region.length);
        from += region.length;
    }
    return content;
}

std::string mapList(const std::vector<Region>& regions)
{
    std::string list;
    for (const Region& region : regions) {
        list += (list.empty() ? "" : ",") + std::to_string(region.offset) + "," + std::to_string(region.length);
    }
    return list;
}

class Builder {
public:
    // Adds a header and its data; remembers where the header lies.
    void Entry(const TarHeaderBlock& header, const std::string& data)
    {
        headers_.push_back(bytes_.size());
        bytes_ += header.Bytes();
        Data(data);
    }
    void Data(const std::string& data)
    {
        bytes_ += data;
        bytes_.append((kTarBlock - data.size() % kTarBlock) % kTarBlock, '\0');
    }
    void Block(const std::string& block)
    {
        headers_.push_back(bytes_.size());
        bytes_ += block;
    }
    std::string& Bytes() { return bytes_; }
    const std::vector<std::size_t>& Headers() const { return headers_; }

private:
    std::string bytes_;
    std::vector<std::size_t> headers_;
};

void addOldSparse(Builder& builder, const std::string& name, const std::vector<Region>& regions, uint64_t realSize,
                  const std::string& stored)
{
    TarHeaderBlock header(name, 'S', OctalSize(stored.size()));
    header.GnuMagic();
    for (std::size_t i = 0; i < regions.size() && i < kOldSparseInHeader; ++i) {
        header.Put(kOldSparseAt + i * kOldSparseEntry, OctalSize(regions[i].offset));
        header.Put(kOldSparseAt + i * kOldSparseEntry + kFieldWidth, OctalSize(regions[i].length));
    }
    header.Put(kOldRealSizeAt, OctalSize(realSize));
    const bool extended = regions.size() > kOldSparseInHeader;
    if (extended) {
        header.Put(kOldExtendedAt, std::string(1, '\1'));
    }
    builder.Entry(header, std::string());
    if (extended) {
        std::string block(kTarBlock, '\0');
        for (std::size_t i = kOldSparseInHeader; i < regions.size() && i - kOldSparseInHeader < kExtensionEntries; ++i) {
            const std::size_t at = (i - kOldSparseInHeader) * kOldSparseEntry;
            block.replace(at, kFieldWidth, OctalSize(regions[i].offset));
            block.replace(at + kFieldWidth, kFieldWidth, OctalSize(regions[i].length));
        }
        builder.Block(block);
    }
    builder.Data(stored);
}

// Builds one member of the kind the input chooses and gives what it wrote.
Written addMember(Builder& builder, FuzzInput& in, std::size_t index)
{
    const Kind kind = static_cast<Kind>(in.byte() % kKinds);
    const std::size_t wanted = in.byte();
    const uint32_t nameSeed = in.u32();
    const uint32_t contentSeed = in.u32();
    const bool longKind = kind == kLongName || kind == kPaxPathAndSize;
    const std::size_t nameLength =
        longKind ? kNameField + wanted % (kLongestName - kNameField) : kShortestName + wanted % (kNameField - 20);
    Written written{memberName(index, nameLength, nameSeed), std::string(), 0};
    const std::string stub = written.name.substr(0, kNameField - 1);

    if (kind == kPlain || kind == kLongName || kind == kPaxPathAndSize) {
        written.content = randomBytes(contentSeed, in.u16() % kMostContent);
        const uint8_t flags = in.byte();
        if (kind == kLongName) {
            TarHeaderBlock longLink("././@LongLink", 'L', OctalSize(written.name.size() + 1));
            builder.Entry(longLink.GnuMagic(), written.name + '\0');
        } else if (kind == kPaxPathAndSize) {
            const std::string records = PaxRecord("path", written.name) +
                                        PaxRecord("size", std::to_string(written.content.size()));
            builder.Entry(TarHeaderBlock("PaxHeaders/" + std::to_string(index), 'x', OctalSize(records.size())).UstarMagic(),
                          records);
        }
        // The pax size governs: the header may then say 0.
        const uint64_t headerSize = kind == kPaxPathAndSize && (flags & 1) != 0 ? 0 : written.content.size();
        TarHeaderBlock header(kind == kPlain ? written.name : stub, '0', OctalSize(headerSize));
        builder.Entry(kind == kPaxPathAndSize ? header.UstarMagic() : header.GnuMagic(), written.content);
    } else {
        uint64_t realSize = 0;
        const std::vector<Region> regions = sparseRegions(in, realSize);
        uint64_t storedSize = 0;
        for (const Region& region : regions) {
            storedSize += region.length;
        }
        const std::string stored = randomBytes(contentSeed, storedSize);
        written.content = expanded(regions, realSize, stored);
        if (kind == kOldSparse) {
            addOldSparse(builder, written.name, regions, realSize, stored);
        } else if (kind == kPaxSparse01) {
            const std::string records = PaxRecord("GNU.sparse.name", written.name) +
                                        PaxRecord("GNU.sparse.size", std::to_string(realSize)) +
                                        PaxRecord("GNU.sparse.map", mapList(regions));
            builder.Entry(TarHeaderBlock("PaxHeaders/" + std::to_string(index), 'x', OctalSize(records.size())), records);
            builder.Entry(TarHeaderBlock("GNUSparseFile.0/" + stub.substr(0, 60), '0', OctalSize(stored.size())), stored);
        } else {
            const std::string records = PaxRecord("GNU.sparse.major", "1") + PaxRecord("GNU.sparse.minor", "0") +
                                        PaxRecord("GNU.sparse.name", written.name) +
                                        PaxRecord("GNU.sparse.realsize", std::to_string(realSize));
            std::string map = std::to_string(regions.size()) + "\n";
            for (const Region& region : regions) {
                map += std::to_string(region.offset) + "\n" + std::to_string(region.length) + "\n";
            }
            map.resize((map.size() + kTarBlock - 1) / kTarBlock * kTarBlock, '\0');
            builder.Entry(TarHeaderBlock("PaxHeaders/" + std::to_string(index), 'x', OctalSize(records.size())), records);
            builder.Entry(TarHeaderBlock("GNUSparseFile.0/" + stub.substr(0, 60), '0', OctalSize(map.size() + stored.size())),
                          map + stored);
        }
    }
    written.end = builder.Bytes().size();
    return written;
}

// The header's checksum as tar writes it, after a change.
void fixChecksum(std::string& bytes, std::size_t header)
{
    bytes.replace(header + kChecksumAt, kChecksumWidth, kChecksumWidth, ' ');
    unsigned long sum = 0;
    for (std::size_t i = 0; i < kTarBlock; ++i) {
        sum += static_cast<unsigned char>(bytes[header + i]);
    }
    char text[kChecksumWidth];
    std::snprintf(text, sizeof text, "%06lo", sum);
    bytes.replace(header + kChecksumAt, kChecksumWidth - 1, text, kChecksumWidth - 1);
}

// Changes header bytes and gives the offset of the first header changed, or
// the archive's size when none was.
std::size_t changeHeaders(FuzzInput& in, Builder& builder)
{
    std::size_t first = builder.Bytes().size();
    const std::size_t changes = in.byte() % (kMostChanges + 1);
    for (std::size_t i = 0; i < changes; ++i) {
        const std::size_t header = builder.Headers()[in.byte() % builder.Headers().size()];
        const std::size_t offset = in.u16() % kTarBlock;
        const uint8_t mask = std::max<uint8_t>(1, in.byte());
        if (offset >= kChecksumAt && offset < kChecksumAt + kChecksumWidth) {
            continue;
        }
        std::string& bytes = builder.Bytes();
        bytes[header + offset] = static_cast<char>(bytes[header + offset] ^ mask);
        fixChecksum(bytes, header);
        first = std::min(first, header);
    }
    return first;
}

kestrel::ustring keyOf(const std::string& name) { return kestrel::ustring(name.begin(), name.end()); }

// Reads the open member in pieces of readSize, whole or up to about limit
// bytes; every piece within the length the archive gives.
std::string readWhole(MCTT_TarFile& tar, std::int32_t id, std::size_t readSize, std::size_t limit)
{
    const std::int32_t length = tar.lgetlength(id);
    require(length >= 0, "an open member has a length");
    std::string bytes;
    std::vector<char> piece(readSize);
    const std::size_t rounds = std::min(static_cast<std::size_t>(length), limit) / readSize + 1;
    for (std::size_t round = 0; round <= rounds; ++round) {
        const uint64_t got = tar.lfread(piece.data(), 1, readSize, id);
        require(got <= readSize, "a read gives at most what was asked");
        bytes.append(piece.data(), static_cast<std::size_t>(got));
        if (got < readSize) {
            break;
        }
    }
    require(bytes.size() <= static_cast<std::size_t>(length), "reads stay within the member's length");
    return bytes;
}

void checkMember(MCTT_TarFile& tar, const Written& written, bool exact, std::size_t readSize)
{
    const std::int32_t id = tar.lfopen(keyOf(written.name), "rb");
    require(id != 0 || !exact, "a member before any change is found by its name");
    if (id == 0) {
        return;
    }
    // A changed header may claim up to 2 GiB, mostly holes: only a part of
    // such a member is read.
    const std::string bytes = readWhole(tar, id, readSize, exact ? written.content.size() : kMostUncheckedBytes);
    if (exact) {
        require(tar.lgetlength(id) == static_cast<std::int32_t>(written.content.size()),
                "a member's length is what was written");
        require(bytes == written.content, "a member's bytes are what was written, holes as zeros");
        const uint64_t middle = written.content.size() / 2;
        require(written.content.empty() || tar.lfseek(id, middle, MCTT_TarFile::kSeekFromStart) == 0,
                "a seek inside the member succeeds");
        require(readWhole(tar, id, readSize, written.content.size()) == written.content.substr(middle),
                "a read after a seek goes on there");
    }
    require(tar.lfclose(id) == 0, "an open member closes");
}

const kestrel::testing::TempDir& scratch()
{
    static const kestrel::testing::TempDir dir;
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    Builder builder;
    std::vector<Written> members;
    const std::size_t count = 1 + in.byte() % kMostMembers;
    for (std::size_t i = 0; i < count; ++i) {
        members.push_back(addMember(builder, in, i));
    }
    builder.Bytes().append(2 * kTarBlock, '\0');
    const std::size_t firstChange = changeHeaders(in, builder);
    const std::size_t readSize = 1 + in.u16() % kMostReadSize;

    const std::filesystem::path file = scratch().write("built.tar", builder.Bytes());
    MCTT_TarFile tar;
    require(tar.Open(kestrel::path(fl::i18n::to_ustring(file.u8string().c_str()), true)) == 0, "a built archive opens");
    for (const Written& written : members) {
        checkMember(tar, written, written.end <= firstChange, readSize);
    }
    if (firstChange == builder.Bytes().size()) {
        require(tar.GetScanEnd().kind == MCTT_ScanEndKind::EndBlocks, "an unchanged archive ends at its end blocks");
    }
    require(tar.NumFilesOpen() == 0, "every descriptor was closed");
    return 0;
}
