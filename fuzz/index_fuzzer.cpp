// Loading a saved index from arbitrary bytes, and every lookup and listing
// of what loads.
//
// Input: one mode byte, then either the bytes of an index file (mode even),
// or a script of writes into the valid saved index of a fixed archive, after
// which its checksum is made right again (mode odd), so that inputs get past
// the checksum to the checks of what the sections say. A script is a
// sequence of a u32 offset (taken modulo the file's size) and a byte; a last
// u32 with its high bit set cuts the file to its low bits modulo the size.
// Whatever loads must answer only with members inside the fixed archive and
// of 32-bit lengths, and walking its listings must end.

#include <kestrel/archive/ArchiveIndex.hpp>
#include <kestrel/archive/SavedIndex.hpp>
#include <kestrel/archive/SparseMap.hpp>
#include <kestrel/archive/TarScanner.hpp>

#include "../tests/kestrel/archive/TarBuilder.hpp"
#include "FuzzInput.hpp"
#include "MemoryBytes.hpp"
#include "Require.hpp"

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using kestrel::fuzz::FuzzInput;
using kestrel::fuzz::require;
using kestrel::testing::OctalSize;
using kestrel::testing::TarBuilder;
using kestrel::testing::TarHeaderBlock;
using kestrel::tar::ArchiveIndex;

constexpr std::size_t kChecked = 32;
constexpr std::size_t kChecksumAt = 24;
constexpr std::uint32_t kCutMark = 0x80000000u;
constexpr std::uint64_t kLengthLimit = std::uint64_t{1} << 31;
constexpr std::size_t kMaxListings = 256;
constexpr std::size_t kMaxDepth = 16;

// An archive of every kind of entry, with keys that need the normalised
// index, and its saved index.
struct Fixture {
    std::string archive;
    std::string saved;
};

const Fixture& TheFixture()
{
    static const Fixture fixture = [] {
        TarBuilder tar;
        tar.Member("a/one.txt", "one\n").Entry(TarHeaderBlock("a/", '5', OctalSize(0)), "");
        tar.Member("./usr/bin/x", "x").Member("/etc/hosts", "hosts").Member("a//b", std::string(700, 'b'));
        tar.Entry(TarHeaderBlock("link", '2', OctalSize(0)), "").Member("dup", "1").Member("dup", "22");
        tar.Member("empty", "").Entry(TarHeaderBlock("fifo", '6', OctalSize(0)), "");
        Fixture made;
        made.archive = tar.End().Bytes();
        const kestrel::testing::MemoryBytes bytes(made.archive);
        const std::unique_ptr<kestrel::archive::ByteCursor> cursor = bytes.NewCursor();
        kestrel::tar::ScanReader reader(bytes, *cursor);
        kestrel::tar::TarScanner scanner(reader);
        ArchiveIndex index;
        index.Build(scanner);
        made.saved = index.Save("fuzz", {}, made.archive.size());
        return made;
    }();
    return fixture;
}

std::string Scripted(FuzzInput& input, std::string bytes)
{
    while (input.remaining() >= sizeof(std::uint32_t) && !bytes.empty()) {
        const std::uint32_t at = input.u32();
        if ((at & kCutMark) != 0) {
            bytes.resize((at & ~kCutMark) % bytes.size());
            break;
        }
        bytes[at % bytes.size()] = static_cast<char>(input.byte());
    }
    if (bytes.size() >= kChecked) {
        const std::uint64_t sum = kestrel::tar::IndexChecksum(bytes.data() + kChecked, bytes.size() - kChecked);
        std::memcpy(&bytes[kChecksumAt], &sum, sizeof sum);
    }
    return bytes;
}

void Walk(const ArchiveIndex& index, const kestrel::ustring& folder, std::size_t depth, std::size_t& listings,
          std::uint64_t length)
{
    if (depth > kMaxDepth || ++listings > kMaxListings) {
        return;
    }
    std::set<kestrel::ustring> names;
    index.List(folder, names);
    for (const kestrel::ustring& name : names) {
        const kestrel::ustring key = folder.empty() ? name : folder + u'/' + name;
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        if (index.FindMember(key, &start, &end)) {
            require(start <= length && end >= start && end - start < kLengthLimit, "a member lies in the archive");
            if (const auto map = index.SparseMapAt(start)) {
                require(map->RealSize() == end - start, "a sparse map is its member's length");
                if (map->RealSize() != 0) {
                    map->Find(map->RealSize() - 1);
                }
            }
        }
        if (index.KindOfKey(key) == MCTT_EntryKind::Folder) {
            Walk(index, key, depth + 1, listings, length);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const Fixture& fixture = TheFixture();
    FuzzInput input(data, size);
    const bool scripted = (input.byte() & 1) != 0;
    const std::string bytes = scripted ? Scripted(input, fixture.saved) : input.rest();
    // Mapped files start on a page; a copy on 8 bytes is what loading needs.
    std::vector<std::uint64_t> aligned((bytes.size() + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t) + 1);
    std::memcpy(aligned.data(), bytes.data(), bytes.size());
    kestrel::tar::SavedIndexParts parts;
    if (!kestrel::tar::DecodeSavedIndex(reinterpret_cast<const unsigned char*>(aligned.data()), bytes.size(), parts)) {
        return 0;
    }
    ArchiveIndex index;
    if (!index.Load(nullptr, parts, fixture.archive.size())) {
        return 0;
    }
    std::size_t listings = 0;
    Walk(index, kestrel::ustring(), 0, listings, fixture.archive.size());
    for (const char16_t* name : {u"a/one.txt", u"dup", u"a//b", u"usr", u"absent", u""}) {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        if (index.FindMember(name, &start, &end)) {
            require(start <= fixture.archive.size() && end - start < kLengthLimit, "a member lies in the archive");
        }
        index.KindOfKey(name);
    }
    return 0;
}
