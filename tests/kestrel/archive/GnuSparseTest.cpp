/*
 * Checks that sparse members of tar archives read back with their holes filled by zero bytes. The
 * first half writes files with holes, has GNU tar pack them in four layouts, and compares block
 * reads, seeks, line reads and single bytes with what GNU tar extracts. The second half builds
 * small archives block by block, where a sound map must give the expected content and a malformed
 * one must end the scan at its header.
 */
#include "TarBuilder.hpp"

#include <TempDir.hpp>
#include <ToolRun.hpp>
#include <kestrel/archive/MCTT_TarFile.hpp>

#include <fl/i18n/string_conversion.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using kestrel::testing::OctalSize;
using kestrel::testing::PaxRecord;
using kestrel::testing::readFile;
using kestrel::testing::runTool;
using kestrel::testing::shellQuote;
using kestrel::testing::TarBuilder;
using kestrel::testing::TarHeaderBlock;
using kestrel::testing::TempDir;

namespace {

kestrel::path PathOf(const std::filesystem::path& file)
{
    return kestrel::path(fl::i18n::to_ustring(file.string().c_str()), true);
}

// Data bytes are never zero, and every 61st is a line feed, so that holes,
// regions and lines all show in the content.
std::string Region(std::size_t length, std::size_t seed)
{
    std::string bytes(length, '\0');
    for (std::size_t at = 0; at < length; ++at) {
        const std::size_t n = seed + at;
        // The character runs from '!' to 'z', so it is neither zero nor a line feed. For example,
        // n = 60 gives the line feed and n = 61 gives '^'. WriteSparse passes the file offset as
        // seed, so a region read from the wrong place shows up as different bytes.
        bytes[at] = n % 61 == 60 ? '\n' : static_cast<char>('!' + n % 90);
    }
    return bytes;
}

struct SparseFile {
    const char* name;
    std::size_t length;
    // Where data regions begin; each is kRegion bytes long.
    std::vector<std::size_t> regions;
};

constexpr std::size_t kRegion = 4096;
// The distance between regions, 16 times their length. Both sizes are multiples of 4096, a common
// file system block size, so that the space between regions can remain a real hole.
constexpr std::size_t kGap = 65536;
// Four map entries fit in an old GNU header and 21 in an extension block, so the last five need a
// second extension block.
constexpr std::size_t kManyRegions = 4 + 21 + 5;

std::vector<std::size_t> ManyRegions()
{
    std::vector<std::size_t> regions;
    for (std::size_t region = 0; region < kManyRegions; ++region) {
        // The shift by 0, 1 or 2 regions makes the holes uneven: the first regions start at 0,
        // 69632 and 139264. A reader that assumed a fixed distance would fail.
        regions.push_back(region * kGap + (region % 3) * kRegion);
    }
    return regions;
}

// The order matters: Archive returns contents in this order, and the line test takes index 1 as
// hole-middle. That file has data at 0 to 4095, a hole up to 69631, and data again up to its end
// at 73728.
const SparseFile kFiles[] = {
    {"hole-first", 2 * kGap + kRegion, {2 * kGap}},
    {"hole-middle", kGap + 2 * kRegion, {0, kGap + kRegion}},
    {"hole-last", 2 * kGap, {0}},
    // More regions than an old header and its first extension block hold,
    // so two extension blocks follow it; a hole stays open at the end.
    {"many-regions", 33 * kGap, ManyRegions()},
};

void WriteSparse(const std::filesystem::path& file, const SparseFile& sparse)
{
    std::filesystem::create_directories(file.parent_path());
    {
        std::ofstream out(file, std::ios::binary);
        for (const std::size_t at : sparse.regions) {
            // Seeking past the end and writing there leaves the space between unwritten, which
            // makes the hole.
            out.seekp(static_cast<std::streamoff>(at));
            const std::string bytes = Region(kRegion, at);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    }
    // Runs after the inner block has closed the stream, so that all data is in the file. It adds
    // the hole at the end, which writing alone cannot make; a file that ends in data already has
    // this length.
    std::filesystem::resize_file(file, sparse.length);
}

struct Layout {
    const char* what;
    const char* options;
};

// The layouts differ in where the map is kept: in the header blocks, in repeated offset and length
// records, in one record of comma-separated numbers, or in front of the data itself.
const Layout kLayouts[] = {
    {"old GNU headers", "--format=gnu --sparse"},
    {"pax 0.0", "--format=pax --sparse --sparse-version=0.0"},
    {"pax 0.1", "--format=pax --sparse --sparse-version=0.1"},
    {"pax 1.0", "--format=pax --sparse --sparse-version=1.0"},
};

// The source files are written once and shared by the tests of this suite, which must leave them
// unchanged. Archives are made anew for each layout.
class SparseArchives : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A failed assertion returns from this function at once, so dir_ stays null; the delete in
        // TearDownTestSuite accepts that.
        ASSERT_EQ(runTool("tar --version >/dev/null 2>&1"), 0) << "GNU tar is needed for this test";
        dir_ = new TempDir();
        for (const SparseFile& file : kFiles) {
            WriteSparse(*dir_ / "src" / file.name, file);
        }
        dir_->write("src/z.txt", "after the sparse files\n");
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    // The archive in the given layout, and what GNU tar extracts of each member.
    std::filesystem::path Archive(const Layout& layout, std::vector<std::string>& contents) const
    {
        // Every layout uses this same name, so a call replaces the previous archive. Finish with
        // one before asking for the next.
        const std::filesystem::path archive = *dir_ / "sparse.tar";
        std::string command = std::string("tar ") + layout.options + " -C " + shellQuote((*dir_ / "src").string()) +
                              " -cf " + shellQuote(archive.string());
        for (const SparseFile& file : kFiles) {
            command += std::string(" ") + file.name;
        }
        EXPECT_EQ(runTool(command + " z.txt", {archive}), 0) << command;
        contents.clear();
        for (const SparseFile& file : kFiles) {
            const std::filesystem::path out = *dir_ / "extracted";
            // GNU tar's own extraction is the reference, so the test does not depend on the reader
            // agreeing with itself. The size check below catches a bad extraction before it is
            // used for comparison.
            EXPECT_EQ(runTool("tar -xOf " + shellQuote(archive.string()) + " " + file.name + " > " + shellQuote(out.string()),
                              {out}),
                      0);
            contents.push_back(readFile(out));
            EXPECT_EQ(contents.back().size(), file.length) << file.name;
        }
        return archive;
    }

    static TempDir* dir_;
};

TempDir* SparseArchives::dir_ = nullptr;

// Reads on from the descriptor's current position until nothing more comes. The item size is 1, so
// the count returned by lfread is a number of bytes.
std::string ReadAll(MCTT_TarFile& tar, std::int32_t id, std::size_t chunk)
{
    std::string content;
    std::vector<char> buffer(chunk);
    for (std::uint64_t got; (got = tar.lfread(buffer.data(), 1, buffer.size(), id)) > 0;) {
        content.append(buffer.data(), got);
    }
    return content;
}

TEST_F(SparseArchives, MembersReadWithTheirHolesAsGnuTarExtractsThem)
{
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.what);
        std::vector<std::string> contents;
        const std::filesystem::path archive = Archive(layout, contents);
        MCTT_TarFile tar;
        ASSERT_EQ(tar.Open(PathOf(archive)), 0);
        EXPECT_EQ(tar.GetScanEnd().kind, MCTT_ScanEndKind::EndBlocks);
        for (std::size_t f = 0; f < std::size(kFiles); ++f) {
            SCOPED_TRACE(kFiles[f].name);
            const std::string& expected = contents[f];
            const std::int32_t id = tar.lfopen(fl::i18n::to_ustring(kFiles[f].name), "rb");
            ASSERT_NE(id, 0);
            EXPECT_EQ(tar.GetEntryKind(fl::i18n::to_ustring(kFiles[f].name)), MCTT_EntryKind::Member);
            // The length is that of the expanded content, holes included, not of the bytes stored
            // in the archive.
            EXPECT_EQ(tar.lgetlength(id), static_cast<std::int32_t>(expected.size()));
            // An odd chunk, so that reads start and end inside holes and regions.
            EXPECT_TRUE(ReadAll(tar, id, 1000) == expected);
            EXPECT_EQ(tar.lfeof(id), 1);
            EXPECT_EQ(tar.lftell(id), expected.size());

            // Seeded with the file's index, so a failing position comes up again on the next run.
            std::mt19937 random(static_cast<unsigned>(f));
            for (int seek = 0; seek < 200; ++seek) {
                const std::size_t at = random() % expected.size();
                ASSERT_EQ(tar.lfseek(id, at, MCTT_TarFile::kSeekFromStart), 0);
                char bytes[300];
                const std::uint64_t got = tar.lfread(bytes, 1, sizeof bytes, id);
                // A read near the end is cut short: 100 bytes before the end, 100 of the 300
                // arrive. The position is below the size, so at least one byte is expected.
                ASSERT_EQ(got, std::min(sizeof bytes, expected.size() - at));
                ASSERT_TRUE(std::string(bytes, got) == expected.substr(at, got)) << "at " << at;
                ASSERT_EQ(tar.lftell(id), at + got);
            }
            ASSERT_EQ(tar.lfclose(id), 0);
        }
        std::set<kestrel::ustring> names;
        EXPECT_EQ(tar.ListTarDir(u"", names), static_cast<std::int32_t>(std::size(kFiles)) + 1);
        // This member follows the sparse ones, so it is found only if the scan steps over their
        // stored data and not their expanded length.
        const std::int32_t last = tar.lfopen(u"z.txt", "rb");
        EXPECT_EQ(ReadAll(tar, last, 64), "after the sparse files\n");
    }
}

// Lines and single bytes see the same content, holes included, also when a
// plain member's reads come in between.
TEST_F(SparseArchives, LinesAndBytesSeeTheExpandedContent)
{
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.what);
        std::vector<std::string> contents;
        const std::filesystem::path archive = Archive(layout, contents);
        MCTT_TarFile tar;
        ASSERT_EQ(tar.Open(PathOf(archive)), 0);
        const std::int32_t plain = tar.lfopen(u"z.txt", "rb");
        const std::int32_t id = tar.lfopen(u"hole-middle", "rb");
        const std::string& expected = contents[1];

        // Holes store NULs in the line buffer, so each call is checked against
        // the bytes its change of position took.
        std::uint64_t pos = 0;
        while (pos < expected.size()) {
            // Filled with '#' so that the terminating NUL must come from lfgets and is not just
            // left over from a zeroed buffer.
            std::vector<char> buffer(100, '#');
            const char* line = tar.lfgets(buffer.data(), buffer.size(), id);
            const std::uint64_t next = tar.lftell(id);
            ASSERT_GT(next, pos);
            const bool feed = expected[next - 1] == '\n';
            // The line feed is taken from the member but not stored. The first one is at position
            // 60, so the first call moves to 61, stores 60 characters and puts the NUL at index
            // 60.
            const std::size_t stored = next - pos - (feed ? 1 : 0);
            ASSERT_TRUE(std::string(buffer.data(), stored) == expected.substr(pos, stored)) << "at " << pos;
            ASSERT_EQ(buffer[stored], '\0');
            // A call may stop for three reasons: a line feed, the end of the member, or 99
            // characters in the buffer of 100. Inside the hole it is usually the last.
            ASSERT_TRUE(feed || next == expected.size() || stored == buffer.size() - 1) << "at " << pos;
            // A null result does not mean the end here: a call that fills the buffer without
            // reaching a line feed or the end also returns null, although it stored bytes and
            // moved on.
            EXPECT_EQ(line != nullptr, feed || next == expected.size()) << "at " << pos;
            char stray;
            ASSERT_EQ(tar.lfread(&stray, 1, 1, plain), 1u);
            // Back to the start, so that the one-byte read succeeds in every round; the plain
            // member has just 23 bytes.
            ASSERT_EQ(tar.lfseek(plain, 0, MCTT_TarFile::kSeekFromStart), 0);
            pos = next;
        }
        char end[4];
        EXPECT_EQ(tar.lfgets(end, sizeof end, id), nullptr);

        const std::size_t boundary = kRegion - 2;  // two data bytes, then the hole
        ASSERT_EQ(tar.lfseek(id, boundary, MCTT_TarFile::kSeekFromStart), 0);
        for (std::size_t at = boundary; at < boundary + 4; ++at) {
            EXPECT_EQ(tar.lfgetc(id), static_cast<unsigned char>(expected[at])) << at;
        }
        // The distance counts back from the end: 73728 - 4098 = 69630, two bytes before the second
        // region. Two zeros from the hole come first, then the region's first byte.
        ASSERT_EQ(tar.lfseek(id, kRegion + 2, MCTT_TarFile::kSeekBackFromEnd), 0);
        EXPECT_EQ(tar.lfgetc(id), 0);
        EXPECT_EQ(tar.lfgetc(id), 0);
        EXPECT_EQ(tar.lfgetc(id), static_cast<unsigned char>(expected[expected.size() - kRegion]));
    }
}

// ---- Malformed maps, made block by block ----

// An old GNU sparse header: map pairs in the header, real size, stored data.
std::string OldSparse(const std::string& name, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& map,
                      std::uint64_t realSize, const std::string& stored)
{
    TarHeaderBlock header(name, 'S', OctalSize(stored.size()));
    header.GnuMagic();
    // A pair takes 24 bytes, 12 for the offset and 12 for the length. Four pairs fill bytes 386 to
    // 481, so a longer map would run into the fields behind them, including the real size at 483.
    for (std::size_t pair = 0; pair < map.size(); ++pair) {
        header.Put(386 + pair * 24, OctalSize(map[pair].first));
        header.Put(386 + pair * 24 + 12, OctalSize(map[pair].second));
    }
    header.Put(483, OctalSize(realSize));
    return TarBuilder().Entry(header, stored).Bytes();
}

std::string PaxSparse(const std::string& records, const std::string& data)
{
    // The data entry has a placeholder name, so the member can be found as "s" only through the
    // name given in the records.
    return TarBuilder()
        .Entry(TarHeaderBlock("PaxHeaders/s", 'x', OctalSize(records.size())), records)
        .Entry(TarHeaderBlock("GNUSparseFile.0/s", '0', OctalSize(data.size())), data)
        .Bytes();
}

std::string Pax01(const std::string& map, const std::string& realSize, const std::string& data)
{
    // The map lists offsets and lengths in turn: "1,3,6,5" puts 3 bytes at 1 and 5 bytes at 6.
    // With a real size of 11, the data "abcdefgh" expands to a zero, "abc", two zeros and "defgh".
    return PaxSparse(PaxRecord("GNU.sparse.name", "s") + PaxRecord("GNU.sparse.size", realSize) +
                         PaxRecord("GNU.sparse.map", map),
                     data);
}

std::string Pax10(const std::string& map, const std::string& realSize, const std::string& data)
{
    std::string stored = map;
    // The map stands in front of the data and is padded with zeros to whole 512-byte blocks: 10
    // bytes of map become 512, and with 8 bytes of data the entry's stored size is 520.
    stored.resize((map.size() + 511) / 512 * 512, '\0');
    return PaxSparse(PaxRecord("GNU.sparse.major", "1") + PaxRecord("GNU.sparse.minor", "0") +
                         PaxRecord("GNU.sparse.name", "s") + PaxRecord("GNU.sparse.realsize", realSize),
                     stored + data);
}

// The label does more than name the case: the expected scan offset depends on whether it begins
// with "old", so cases built with OldSparse need that prefix.
struct MapCase {
    std::string what;
    std::string entry;
    // The content of member "s", or empty when the map must end the scan.
    std::string content;
};

TEST(SparseMaps, MalformedMapsEndTheScanAndSoundOnesRead)
{
    const std::string d = "abcdefgh";
    // Expected contents with zeros give their length explicitly, since a plain literal would stop
    // at the first one. The malformed old maps fail by small amounts: a region at 4 begins before
    // the one ending at 5, 7 + 5 passes a real size of 11, and lengths 3 + 6 ask for 9 of 8 stored
    // bytes.
    const MapCase cases[] = {
        {"old: a sound map", OldSparse("s", {{2, 3}, {7, 5}}, 14, d), std::string("\0\0abc\0\0defgh\0\0", 14)},
        {"old: regions out of order", OldSparse("s", {{7, 5}, {2, 3}}, 14, d), ""},
        {"old: overlapping regions", OldSparse("s", {{2, 3}, {4, 5}}, 14, d), ""},
        {"old: a region past the real size", OldSparse("s", {{2, 3}, {7, 5}}, 11, d), ""},
        {"old: more data than is stored", OldSparse("s", {{2, 3}, {7, 6}}, 14, d), ""},
        {"old: a region exactly at the real size", OldSparse("s", {{0, 8}, {8, 0}}, 8, d), d},
        {"0.1: a sound map", Pax01("1,3,6,5", "11", d), std::string("\0abc\0\0defgh", 11)},
        {"0.1: an odd count of numbers", Pax01("1,3,6", "11", d), ""},
        {"0.1: a number that is no number", Pax01("1,3,6,x", "11", d), ""},
        {"0.1: a real size that is no number", Pax01("1,3,6,5", "1x", d), ""},
        {"0.0: offset and length records", PaxSparse(PaxRecord("path", "s") + PaxRecord("GNU.sparse.size", "10") +
                                                         PaxRecord("GNU.sparse.numblocks", "1") +
                                                         PaxRecord("GNU.sparse.offset", "2") +
                                                         PaxRecord("GNU.sparse.numbytes", "8"),
                                                     d),
         std::string("\0\0", 2) + d},
        {"1.0: a sound map", Pax10("2\n1\n3\n6\n5\n", "11", d), std::string("\0abc\0\0defgh", 11)},
        {"1.0: a map line that is no number", Pax10("2\n1\nx\n6\n5\n", "11", d), ""},
        {"1.0: a map without its last line feed", Pax10("2\n1\n3\n6\n5", "11", d), ""},
        {"1.0: a map past the real size", Pax10("1\n6\n9\n", "11", d), ""},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The neighbours show how far a bad map reaches: the member before it stays readable,
        // while the one after it is not found.
        const std::string archive = TarBuilder().Member("before", "b").Raw(c.entry).Member("after", "a").End().Bytes();
        MCTT_TarFile tar;
        ASSERT_EQ(tar.Open(PathOf(dir.write("map.tar", archive))), 0);
        const std::int32_t before = tar.lfopen(u"before", "rb");
        EXPECT_EQ(ReadAll(tar, before, 16), "b");
        const std::int32_t id = tar.lfopen(u"s", "rb");
        if (c.content.empty()) {
            EXPECT_EQ(id, 0);
            EXPECT_EQ(tar.lfopen(u"after", "rb"), 0);
            EXPECT_EQ(tar.GetScanEnd().kind, MCTT_ScanEndKind::BadHeader);
            // Where the header with the map starts: after the pax header and its block.
            EXPECT_EQ(tar.GetScanEnd().offset, c.what.rfind("old", 0) == 0 ? 1024u : 2048u);
        } else {
            ASSERT_NE(id, 0);
            // Reads of 3 bytes cross the borders of holes and regions: the first sound map arrives
            // as two zeros and "a", then "bc" and a zero, and so on.
            EXPECT_EQ(ReadAll(tar, id, 3), c.content);
            EXPECT_EQ(tar.GetScanEnd().kind, MCTT_ScanEndKind::EndBlocks);
            EXPECT_NE(tar.lfopen(u"after", "rb"), 0);
        }
    }
}

}  // namespace
