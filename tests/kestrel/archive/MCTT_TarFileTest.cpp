/*
 * Exercises the tar reader with archives assembled block by block, with archives written by GNU
 * tar, bsdtar, Python's tarfile and dpkg-deb, and with one hole-filled file whose offsets pass 4
 * GiB. Table-driven tests write each row's bytes into a fresh temporary folder, open them, then
 * ask for members, entry kinds, listings or the way the scan ended. Fixture tests share one reader
 * and one folder within a test and open their archive before asking anything that needs its index.
 * Descriptors are small positive ids with 0 for a refusal, and each carries its own position,
 * which the reading tests compare with an expected one.
 */
#include "TarBuilder.hpp"

#include <RunTogether.hpp>
#include <TempDir.hpp>
#include <ToolRun.hpp>
#include <kestrel/archive/MCTT_TarFile.hpp>

#include <fl/i18n/string_conversion.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using kestrel::testing::Base256Size;
using kestrel::testing::OctalSize;
using kestrel::testing::PaxRecord;
using kestrel::testing::runTool;
using kestrel::testing::shellQuote;
using kestrel::testing::TarBuilder;
using kestrel::testing::TarHeaderBlock;
using kestrel::testing::TempDir;

// What lftell gives for an id that is not open while the archive is; on a closed archive it gives
// 0 instead. It also serves as the largest possible seek offset.
constexpr std::uint64_t kAllOnes = UINT64_MAX;
// The text that lfopen, lfclose, lfread, lfgets and lfgetc leave on a closed archive. lfseek
// leaves a different one, "tar file not open.", so the two must not be merged.
constexpr char kNotOpen[] = "tar archive not open.";
// Left by a seek whose target lies outside an open member. A seek on an id that is not open leaves
// the earlier text alone, so this text also tells the two refusals apart.
constexpr char kSeekRange[] = "fseek out of range.";

// The conversion takes a C string, so a NUL inside the name would end the key there. Bytes that
// are not UTF-8 still give distinct keys, which the Latin-1 tests rely on.
kestrel::ustring U(const std::string& utf8) { return fl::i18n::to_ustring(utf8.c_str()); }

// Passes through the same conversion as member keys, so the path's string() can be put in front of
// a member name and looked up, as the archive-path lookup test does.
kestrel::path PathOf(const std::filesystem::path& file) { return kestrel::path(U(file.string()), true); }

std::string Text(const char* message) { return message != nullptr ? message : "<null>"; }

// A field of exactly the size field's width from a literal that may hold NULs.
template <std::size_t N>
std::string Field(const char (&bytes)[N])
{
    // N counts the literal's own closing NUL, so N - 1 is what was typed: "00000000005\0" is
    // eleven digits and one NUL, twelve bytes. A miscounted literal fails to compile instead of
    // shifting the header fields after it.
    static_assert(N - 1 == kestrel::testing::kSizeWidth);
    // The length is passed because the pointer-only constructor would stop at the first NUL: "
    // 5 \0\0\0\0\0" would shrink to seven bytes.
    return std::string(bytes, N - 1);
}

// Callers refine the result by chaining, as in UstarMagic().Prefix("pre/fix"). The magic decides
// whether prefix bytes belong to the name, so a case about prefixes has to set it itself.
TarHeaderBlock Header(const std::string& name, char type, const std::string& sizeField)
{
    return TarHeaderBlock(name, type, sizeField);
}

// The whole member read through a fresh descriptor, or nothing when lfopen refuses the name.
std::optional<std::string> ReadMember(MCTT_TarFile& tar, const kestrel::ustring& key)
{
    const std::int32_t id = tar.lfopen(key, "rb");
    if (id == 0) {
        // Kept apart from an empty string, which is the right answer for an existing member of no
        // bytes.
        return std::nullopt;
    }
    // The buffer takes the length the header claims and then shrinks to what was read, so a member
    // cut short comes back as its surviving part: ten bytes claimed and three present give "012".
    std::string content(static_cast<std::size_t>(tar.lgetlength(id)), '\0');
    content.resize(tar.lfread(content.data(), 1, content.size(), id));
    // Closing here keeps the table of descriptors as the caller left it; the index test checks
    // afterwards that none is open.
    EXPECT_EQ(tar.lfclose(id), 0);
    return content;
}

// Googletest builds a new fixture for each test, so ids start again from 1 and no error text or
// index carries over. tar_ is declared after dir_ and therefore destroyed first: the reader is
// gone before the folder that holds its file.
class ArchiveTest : public ::testing::Test {
protected:
    // The assertion inside leaves only this helper, not the test, so after a failed open the test
    // runs on against a closed reader and reports further failures. The first message is the one
    // that counts.
    void OpenBytes(const std::string& bytes, const std::string& name = "test.tar")
    {
        file_ = dir_.write(name, bytes);
        ASSERT_EQ(tar_.Open(PathOf(file_)), 0) << Text(tar_.GetLastError());
    }

    // Uses EXPECT because the fatal assertions need a function returning void. On failure the
    // caller gets 0, which later calls treat as an id that is not open.
    std::int32_t OpenMember(const std::string& key)
    {
        const std::int32_t id = tar_.lfopen(U(key), "rb");
        EXPECT_NE(id, 0) << key << ": " << Text(tar_.GetLastError());
        return id;
    }

    // Reads items of one byte, so the count returned is a count of bytes and the string ends where
    // the member or the file does.
    std::string Read(std::int32_t id, std::size_t count)
    {
        std::string bytes(count, '\0');
        bytes.resize(tar_.lfread(bytes.data(), 1, count, id));
        return bytes;
    }

    TempDir dir_;
    // Kept so that a test can reopen the same file after Close, or use its path as the prefix of a
    // lookup.
    std::filesystem::path file_;
    MCTT_TarFile tar_;
};

// ---- The index, from archives made block by block ----

struct IndexCase {
    // Shown through SCOPED_TRACE when a row fails; the loop over the rows prints nothing else that
    // identifies the archive.
    std::string what;
    std::string archive;
    // Key to exact content. A wrong size or a missed skip therefore shows up as wrong bytes and
    // not only as a missing name.
    std::map<std::string, std::string> present;
    // Names lfopen must refuse. That covers phantoms a misreading would create, and also real
    // folders and links, which are indexed but cannot be opened as members.
    std::vector<std::string> absent;
};

// A complete header with a valid checksum and one padded data block, 1024 bytes in all. Placed
// inside another entry's data it becomes a member only if the scanner wrongly reads that data as
// headers.
std::string PhantomBlocks() { return TarBuilder().Member("phantom", "boo").Bytes(); }

// Rows may leave out End(), since a scan that meets the end of the file keeps what it found. Rows
// about a scan that stops early put a good member behind the bad header and list it as absent,
// which shows that the scan did not resume.
std::vector<IndexCase> IndexCases()
{
    std::vector<IndexCase> cases;
    // Each size field here means 5, apart from the last entry's 3. "twelfth" holds eleven digits
    // ending in 5 and then a 1: reading that twelfth byte as a digit would give octal 51, which is
    // 41, and the next header would be missed.
    cases.push_back({"octal sizes ended by NUL or space, after leading blanks, twelfth byte unread",
                     TarBuilder()
                         .Entry(Header("nul", '0', Field("00000000005\0")), "hello")
                         .Entry(Header("space", '0', Field("00000000005 ")), "hello")
                         .Entry(Header("lead", '0', Field("     5 \0\0\0\0\0")), "hello")
                         .Entry(Header("twelfth", '0', Field("000000000051")), "hello")
                         .Entry(Header("oldtype", '\0', OctalSize(3)), "abc")
                         .End()
                         .Bytes(),
                     {{"nul", "hello"}, {"space", "hello"}, {"lead", "hello"}, {"twelfth", "hello"}, {"oldtype", "abc"}},
                     {}});
    // NULs count as zero, whereas a field of blanks further down ends the scan. The member after
    // it shows that the scan steps by exactly one header.
    cases.push_back({"a size field of NULs is an empty member",
                     TarBuilder().Entry(Header("zero", '0', std::string(12, '\0')), "").Member("after", "x").Bytes(),
                     {{"zero", ""}, {"after", "x"}},
                     {}});
    // The header's checksum holds, so only the size is at fault. Without a size the next header's
    // place is unknown, and so the scan stops instead of guessing.
    cases.push_back({"a size that does not parse ends the scan",
                     TarBuilder()
                         .Member("before", "b")
                         .Entry(Header("bad", '0', Field("0000000x005\0")), "12345")
                         .Member("after", "a")
                         .Bytes(),
                     {{"before", "b"}},
                     {"bad", "after"}});
    // Twelve blanks leave no digit to read. Taking them as 0 would make the data block "12345" the
    // next header.
    cases.push_back({"a blank size ends the scan",
                     TarBuilder()
                         .Member("before", "b")
                         .Entry(Header("blank", '0', Field("            ")), "12345")
                         .Member("after", "a")
                         .Bytes(),
                     {{"before", "b"}},
                     {"blank", "after"}});
    // 700 bytes take two data blocks, so the next header lies at 512 + 1024 = 1536. Finding
    // "after" shows that the decoded size is also used for the skip.
    cases.push_back({"a base-256 size is decoded",
                     TarBuilder()
                         .Entry(Header("b256", '0', Base256Size(700)), std::string(700, 'z'))
                         .Member("after", "a")
                         .Bytes(),
                     {{"b256", std::string(700, 'z')}, {"after", "a"}},
                     {}});
    // Twelve 0xFF bytes are -1 in the base-256 form. A scanner that used it as an offset would
    // step backwards or wrap around.
    cases.push_back({"a negative base-256 size ends the scan",
                     TarBuilder()
                         .Member("before", "b")
                         .Entry(Header("negative", '0', std::string(12, '\xff')), "")
                         .Member("after", "a")
                         .Bytes(),
                     {{"before", "b"}},
                     {"negative", "after"}});
    // The index keeps one member per name and the last one written counts, as it does when tar
    // extracts both over each other.
    cases.push_back({"the later of two equal names wins",
                     TarBuilder().Member("dup", "first").Member("dup", "second!").End().Bytes(),
                     {{"dup", "second!"}},
                     {}});
    // The empty name is listed as absent because a zero block taken for a header would give an
    // entry with no name and no size.
    cases.push_back({"zero blocks at the end give no entry",
                     TarBuilder().Member("m", "x").End().End().Bytes(),
                     {{"m", "x"}},
                     {""}});
    // Only 300 of the header's 512 bytes are there. The name lies within them, so a scanner that
    // did not ask for a whole block would index it.
    cases.push_back({"an incomplete final block is ignored",
                     TarBuilder().Member("m", "x").Raw(Header("partial", '0', OctalSize(0)).Bytes().substr(0, 300)).Bytes(),
                     {{"m", "x"}},
                     {"partial"}});
    // 515 bytes are the header and three bytes of data. The member stays in the index with its
    // claimed length of 10, and reading gives the three bytes that exist.
    cases.push_back({"an archive cut inside a member's data keeps the member",
                     TarBuilder().Member("whole", "w").Raw(TarBuilder().Member("cut", "0123456789").Bytes().substr(0, 515)).Bytes(),
                     {{"whole", "w"}, {"cut", "012"}},
                     {}});
    // A name of 100 bytes leaves no room for a NUL. The two names differ in their last byte only,
    // so stopping at 99 would fold them into one key, the one listed as absent.
    cases.push_back({"a name filling the field counts all 100 bytes",
                     TarBuilder().Member(std::string(100, 'n'), "full").Member(std::string(99, 'n') + "m", "other").Bytes(),
                     {{std::string(100, 'n'), "full"}, {std::string(99, 'n') + "m", "other"}},
                     {std::string(99, 'n')}});
    // Type '7' has to be both indexed and skipped by its size like a regular file; otherwise its
    // data block would be taken for the next header.
    cases.push_back({"a contiguous file is a member",
                     TarBuilder().Entry(Header("contiguous", '7', OctalSize(4)), "cont").Member("after", "a").Bytes(),
                     {{"contiguous", "cont"}, {"after", "a"}},
                     {}});
    // The slash decides for both regular type bytes, '0' and NUL. The names are refused with and
    // without the slash, while a file below the folder opens as usual.
    cases.push_back({"an old-style folder, a regular entry named with a slash, is no member",
                     TarBuilder()
                         .Entry(Header("olddir/", '0', OctalSize(0)), "")
                         .Entry(Header("v7dir/", '\0', OctalSize(0)), "")
                         .Member("olddir/file", "f")
                         .Bytes(),
                     {{"olddir/file", "f"}},
                     {"olddir/", "olddir", "v7dir/", "v7dir"}});
    // The three bytes above 0x7F each count 256 less when summed as signed, so this checksum is
    // 768 below the unsigned sum. Both sums have to be accepted.
    cases.push_back({"a header whose checksum was made of signed bytes is accepted",
                     TarBuilder()
                         .Entry(Header("sign\xe9\xe8\xff", '0', OctalSize(1)).SignedChecksum(), "s")
                         .Member("after", "a")
                         .Bytes(),
                     {{"sign\xe9\xe8\xff", "s"}, {"after", "a"}},
                     {}});
    // 128 bytes, too long for the name field, so the name can reach the index only through the
    // long-name entry.
    const std::string pendingName = "pending/" + std::string(120, 'p');
    const std::string pendingPax = PaxRecord("path", "pax-pending");
    // Two announcements are each followed by end blocks instead of by a member. The scan reads on
    // past those blocks, so a name that was not dropped there would be given to "second".
    cases.push_back({"a long name or pax header pending at a zero block names nothing",
                     TarBuilder()
                         .Member("first", "1")
                         .Entry(Header("././@LongLink", 'L', OctalSize(pendingName.size() + 1)), pendingName + '\0')
                         .End()
                         .Entry(Header("PaxHeaders/x", 'x', OctalSize(pendingPax.size())), pendingPax)
                         .End()
                         .Member("second", "2")
                         .Bytes(),
                     {{"first", "1"}, {"second", "2"}},
                     {pendingName, "pax-pending", ""}});
    // Offset 157 is the header's link-name field. The link's target exists in the archive, yet the
    // link itself is not opened in its place.
    cases.push_back({"folders and symbolic links are passed over",
                     TarBuilder()
                         .Entry(Header("dir/", '5', OctalSize(0)), "")
                         .Entry(Header("link", '2', OctalSize(0)).Put(157, "dir/file"), "")
                         .Member("dir/file", "f")
                         .Bytes(),
                     {{"dir/file", "f"}},
                     {"dir/", "dir", "link"}});
    // Raw writes the headers alone, with a size of 512 and no data behind them. If the hard link
    // at 512 were skipped by its size, the scan would land at 1536, on the data of "next", and
    // miss its header at 1024.
    cases.push_back({"links, devices, folders and FIFOs do not skip by their size",
                     TarBuilder()
                         .Raw(Header("device", '3', OctalSize(512)).Bytes())
                         .Raw(Header("hard", '1', OctalSize(512)).Bytes())
                         .Member("next", "n")
                         .Bytes(),
                     {{"next", "n"}},
                     {"device", "hard"}});
    // Each of these entries has a whole well-formed member as its data, so stepping over the
    // header alone would index "phantom". The right step is the header plus 1024 bytes. For 'L'
    // the data up to its first NUL is "phantom", which is why the two expectations trade places
    // there.
    for (const char type : {'x', 'g', 'K', 'L', 'V', 'D', 'M', 'N', 'A', 'Z'}) {
        cases.push_back({std::string("the data of type ") + type + " is not read as headers",
                         TarBuilder()
                             .Entry(Header("meta", type, OctalSize(PhantomBlocks().size())), PhantomBlocks())
                             .Member("real", "r")
                             .End()
                             .Bytes(),
                         // A long name's data names the next member, whatever it holds.
                         {{type == 'L' ? "phantom" : "real", "r"}},
                         {"meta", type == 'L' ? "real" : "phantom"}});
    }
    // 125 bytes, beyond the 100-byte field, so the header that follows can carry only a short name
    // of its own.
    const std::string longName = "long/" + std::string(120, 'q');
    // The entry's size includes the closing NUL, which must not become part of the key. The
    // member's own name is replaced, not kept as a second key, and the long name is not cut at 99
    // bytes.
    cases.push_back({"a GNU long name names the next member",
                     TarBuilder()
                         .Entry(Header("././@LongLink", 'L', OctalSize(longName.size() + 1)), longName + '\0')
                         .Member("short", "s")
                         .Member("after", "a")
                         .Bytes(),
                     {{longName, "s"}, {"after", "a"}},
                     {"short", longName.substr(0, 99)}});
    // The folder takes the long name and uses it up, even though folders cannot be opened. A name
    // kept until the next regular file would be given to "plain".
    cases.push_back({"a long name does not outlive the folder it named",
                     TarBuilder()
                         .Entry(Header("././@LongLink", 'L', OctalSize(longName.size() + 1)), longName + '\0')
                         .Entry(Header("folder/", '5', OctalSize(0)), "")
                         .Member("plain", "p")
                         .Bytes(),
                     {{"plain", "p"}},
                     {longName}});
    // 158 bytes, so neither the field nor a cut form of it could match by accident.
    const std::string paxPath = "pax/dir/" + std::string(150, 'p');
    const std::string paxData = PaxRecord("mtime", "1.5") + PaxRecord("path", paxPath) + PaxRecord("size", "5");
    // The member's header claims 0 bytes and the record says 5. If the record were ignored, the
    // block holding "hello" would be read as a header and "after" would be lost. The leading mtime
    // record has to be stepped over without ending the list.
    cases.push_back({"pax path and size records govern the next member",
                     TarBuilder()
                         .Entry(Header("PaxHeaders/x", 'x', OctalSize(paxData.size())), paxData)
                         .Entry(Header("stub", '0', OctalSize(0)), "hello")
                         .Member("after", "a")
                         .Bytes(),
                     {{paxPath, "hello"}, {"after", "a"}},
                     {"stub"}});
    const std::string globalData = PaxRecord("path", "global");
    // A global header's path must not rename the members behind it, although its records have the
    // same form as those of type 'x'.
    cases.push_back({"a pax global header is skipped",
                     TarBuilder()
                         .Entry(Header("GlobalHead", 'g', OctalSize(globalData.size())), globalData)
                         .Member("own", "o")
                         .Bytes(),
                     {{"own", "o"}},
                     {"global"}});
    // The first record has no decimal length, so the start of the second cannot be known. The
    // well-formed "path=late" behind it has to be left unused as well.
    const std::string brokenData = "zz path=bad\n" + PaxRecord("path", "late");
    cases.push_back({"a malformed pax record stops the records, the header keeps its name",
                     TarBuilder()
                         .Entry(Header("PaxHeaders/x", 'x', OctalSize(brokenData.size())), brokenData)
                         .Member("own", "o")
                         .Bytes(),
                     {{"own", "o"}},
                     {"bad", "late"}});
    // The values are a number with a tail, nothing, a negative and one too large for 64 bits. None
    // may replace the header's size of 1, or "after" would not be found.
    for (const char* size : {"12x", "", "-1", "99999999999999999999"}) {
        // The bad size comes first and the path second: an unusable value is passed over and the
        // records after it still apply, unlike a record that is itself malformed.
        const std::string badSize = PaxRecord("size", size) + PaxRecord("path", "renamed");
        cases.push_back({std::string("a pax size \"") + size + "\" that is no number is ignored, the header's size stands",
                         TarBuilder()
                             .Member("before", "b")
                             .Entry(Header("PaxHeaders/x", 'x', OctalSize(badSize.size())), badSize)
                             .Member("own", "o")
                             .Member("after", "a")
                             .Bytes(),
                         {{"before", "b"}, {"renamed", "o"}, {"after", "a"}},
                         {"own"}});
    }
    // The three entries are a prefix with a short name, a prefix with a name that fills its field,
    // and no prefix at all. The last must not gain a leading slash.
    cases.push_back({"a ustar prefix is joined to the name",
                     TarBuilder()
                         .Entry(Header("file.txt", '0', OctalSize(2)).UstarMagic().Prefix("pre/fix"), "pf")
                         .Entry(Header(std::string(100, 'n'), '0', OctalSize(1)).UstarMagic().Prefix("p"), "n")
                         .Entry(Header(std::string(100, 'u'), '0', OctalSize(1)).UstarMagic(), "u")
                         .Bytes(),
                     {{"pre/fix/file.txt", "pf"}, {"p/" + std::string(100, 'n'), "n"}, {std::string(100, 'u'), "u"}},
                     {"file.txt"}});
    // In GNU headers the bytes at the prefix's place hold other fields, and v7 has no prefix, so
    // without the ustar magic they must not reach the name.
    cases.push_back({"GNU and v7 headers do not join the prefix bytes",
                     TarBuilder()
                         .Entry(Header("gnu", '0', OctalSize(1)).GnuMagic().Prefix("junk"), "g")
                         .Entry(Header("v7", '0', OctalSize(1)).Prefix("junk"), "v")
                         .Bytes(),
                     {{"gnu", "g"}, {"v7", "v"}},
                     {"junk/gnu", "junk/v7"}});
    // Backslashes become slashes in the key. The literal is split before the "a" because a hex
    // escape takes in each hex digit that follows it, and "\xada" would be a different and too
    // large value.
    cases.push_back({"backslashes and non-ASCII bytes of a name become the key's generic UTF-16",
                     TarBuilder().Member("win\\path\\f", "w").Member("d\xc3\xad" "a/\xc3\x9f.txt", "u").Bytes(),
                     {{"win/path/f", "w"}, {"d\xc3\xad" "a/\xc3\x9f.txt", "u"}},
                     {"win\\path"}});
    return cases;
}

// Each row gets its own folder and reader, so a failing row cannot disturb the next. Absent keys
// go through lfopen directly, since only its refusal matters.
TEST(MCTT_TarFileIndex, HandMadeArchivesIndexAsDescribed)
{
    for (const IndexCase& c : IndexCases()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        MCTT_TarFile tar;
        ASSERT_EQ(tar.Open(PathOf(dir.write("case.tar", c.archive))), 0);
        for (const auto& [key, content] : c.present) {
            EXPECT_EQ(ReadMember(tar, U(key)), content) << "member " << key;
        }
        for (const std::string& key : c.absent) {
            EXPECT_EQ(tar.lfopen(U(key), "rb"), 0) << "phantom " << key;
        }
        // The reads above closed what they opened, and a refused lfopen must not leave a slot
        // taken.
        EXPECT_EQ(tar.NumFilesOpen(), 0);
    }
}

// "block" fills its 512 bytes exactly and has no padding: its header is at 1024, its data at 1536
// and the next header at 2048. Always adding a padding block would miss "two".
TEST_F(ArchiveTest, MemberStartsAfterItsHeaderAndTheNextHeaderFollowsThePadding)
{
    OpenBytes(TarBuilder().Member("one", "1").Member("block", std::string(512, 'b')).Member("two", "22").Bytes());
    EXPECT_EQ(ReadMember(tar_, u"one"), "1");
    EXPECT_EQ(ReadMember(tar_, u"block"), std::string(512, 'b'));
    EXPECT_EQ(ReadMember(tar_, u"two"), "22");
}

// Open succeeds and leaves no error even when the first block is no header. A caller that wants to
// know whether the file was an archive has to look at GetScanEnd.
TEST_F(ArchiveTest, FileThatIsNoArchiveOpensWithWhateverItsBlocksGive)
{
    OpenBytes(std::string(5000, '\x01'));
    EXPECT_EQ(tar_.GetLastError(), nullptr);
    EXPECT_EQ(tar_.GetScanEnd().kind, MCTT_ScanEndKind::BadChecksum);
    std::set<kestrel::ustring> names;
    EXPECT_EQ(tar_.ListTarDir(u"x", names), -1);
}

// ---- Opening and closing ----

TEST(MCTT_TarFileLifecycle, FreshObjectIsClosedWithoutError)
{
    MCTT_TarFile tar;
    EXPECT_EQ(tar.GetLastError(), nullptr);
    // Closing what was not opened is a success and leaves no error text behind.
    EXPECT_EQ(tar.Close(), 0);
    EXPECT_EQ(tar.GetLastError(), nullptr);
    // Starts with a name in the set to show that a failed listing empties it instead of leaving an
    // earlier answer for the caller to use.
    std::set<kestrel::ustring> names{u"stale"};
    EXPECT_EQ(tar.ListTarDir(u"a", names), -1);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(tar.NumFilesOpen(), 0);
}

// C's fopen on Linux opens a folder for reading without complaint, so the second name checks that
// Open refuses it all the same.
TEST(MCTT_TarFileLifecycle, OpenFailsOnMissingFilesAndFolders)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "folder.tar");
    for (const char* name : {"missing.tar", "folder.tar"}) {
        SCOPED_TRACE(name);
        MCTT_TarFile tar;
        EXPECT_EQ(tar.Open(PathOf(dir / name)), -1);
        EXPECT_EQ(Text(tar.GetLastError()), "fopen on tar archive failed.");
        // A failed Open leaves the reader closed. The next call reports that state, and its text
        // replaces the one about fopen.
        EXPECT_EQ(tar.lfopen(u"x", "rb"), 0);
        EXPECT_EQ(Text(tar.GetLastError()), kNotOpen);
    }
}

// A refused Open must neither replace the index nor add to it: the first archive's member still
// reads and the other's is not found.
TEST_F(ArchiveTest, SecondOpenIsRefusedAndKeepsTheFirstIndex)
{
    OpenBytes(TarBuilder().Member("first", "1").Bytes());
    const auto other = dir_.write("other.tar", TarBuilder().Member("second", "2").Bytes());
    EXPECT_EQ(tar_.Open(PathOf(other)), -1);
    EXPECT_EQ(Text(tar_.GetLastError()), "tar archive already open.");
    EXPECT_EQ(ReadMember(tar_, u"first"), "1");
    EXPECT_EQ(tar_.lfopen(u"second", "rb"), 0);
}

// Close does not clear the last error, so a caller may close first and ask for the reason
// afterwards. Opening another file replaces the whole index, and the old member is gone.
TEST_F(ArchiveTest, ClosedArchiveReopensOnAnotherFileAndKeepsItsError)
{
    OpenBytes(TarBuilder().Member("first", "1").Bytes());
    EXPECT_EQ(tar_.lfopen(u"nothing", "rb"), 0);
    EXPECT_EQ(tar_.Close(), 0);
    EXPECT_EQ(Text(tar_.GetLastError()), "library file not found in tar archive.");
    const auto other = dir_.write("other.tar", TarBuilder().Member("second", "2").Bytes());
    ASSERT_EQ(tar_.Open(PathOf(other)), 0);
    EXPECT_EQ(ReadMember(tar_, u"second"), "2");
    EXPECT_EQ(tar_.lfopen(u"first", "rb"), 0);
}

// Descriptors belong to the reader and not to the open file. Close leaves them counted, and reads
// through them fail until an archive is open again.
TEST_F(ArchiveTest, CloseLeavesDescriptorsOpenButUnreadable)
{
    OpenBytes(TarBuilder().Member("m", "content").Bytes());
    const std::int32_t id = OpenMember("m");
    ASSERT_EQ(tar_.Close(), 0);
    EXPECT_EQ(tar_.NumFilesOpen(), 1);
    char buffer[8] = {};
    EXPECT_EQ(tar_.lfread(buffer, 1, 1, id), 0u);
    EXPECT_EQ(Text(tar_.GetLastError()), kNotOpen);
    ASSERT_EQ(tar_.Open(PathOf(file_)), 0);
    // Id 1 is still taken by the descriptor from before Close, so the lowest free one is 2.
    // Callers must close their ids even after the archive itself was closed.
    EXPECT_EQ(tar_.lfopen(u"m", "rb"), 2);
}

// Every operation on a closed archive, with its result and error text.
TEST(MCTT_TarFileLifecycle, ClosedArchiveGivesTheDocumentedResults)
{
    MCTT_TarFile tar;
    char buffer[8] = {};
    EXPECT_EQ(tar.lfclose(1), -1);
    EXPECT_EQ(Text(tar.GetLastError()), kNotOpen);
    // lfseek reports failure as 1 and not as -1, here and for refused targets on an open archive.
    EXPECT_EQ(tar.lfseek(1, 0, 0), 1);
    EXPECT_EQ(Text(tar.GetLastError()), "tar file not open.");
    EXPECT_EQ(tar.lfread(buffer, 1, 1, 1), 0u);
    EXPECT_EQ(Text(tar.GetLastError()), kNotOpen);
    // New readers are used from here on because the first one already holds the expected text. On
    // a fresh object it can come only from the call under test.
    MCTT_TarFile second;
    EXPECT_EQ(second.lfgets(buffer, sizeof buffer, 1), nullptr);
    EXPECT_EQ(Text(second.GetLastError()), kNotOpen);
    MCTT_TarFile third;
    EXPECT_EQ(third.lfgetc(1), -1);
    EXPECT_EQ(Text(third.GetLastError()), kNotOpen);
    EXPECT_EQ(third.lgetc(1), -1);
    // These answers differ from those for a bad id on an open archive, where lftell gives all ones
    // and lfeof gives 1. lgetlength gives -1 in both.
    EXPECT_EQ(tar.lftell(1), 0u);
    EXPECT_EQ(tar.lfeof(1), -1);
    EXPECT_EQ(tar.lgetlength(1), -1);
}

// A thread's error texts are its own, and it keeps those of the last 64
// archives it saw fail: the oldest is dropped for the 65th.
TEST(MCTT_TarFileLifecycle, ErrorTextsAreTheCallingThreadsForItsLast64Archives)
{
    constexpr std::size_t kKept = 64;
    // One archive more than is kept. Each fails once in order, so the 65th failure pushes out the
    // first one's text and the other 64 remain.
    std::vector<MCTT_TarFile> archives(kKept + 1);
    for (MCTT_TarFile& archive : archives) {
        EXPECT_EQ(archive.lfopen(u"x", "rb"), 0);
    }
    EXPECT_EQ(archives.front().GetLastError(), nullptr);
    for (std::size_t i = 1; i < archives.size(); ++i) {
        EXPECT_EQ(Text(archives[i].GetLastError()), kNotOpen) << i;
    }
    // The new thread sees no error for an archive that has already failed on the main thread. Its
    // own failure then gets a different text on purpose, so that a shared record would show.
    std::thread other([&] {
        EXPECT_EQ(archives.back().GetLastError(), nullptr);
        EXPECT_EQ(archives.back().lfseek(1, 0, 0), 1);
        EXPECT_EQ(Text(archives.back().GetLastError()), "tar file not open.");
    });
    // Joining first makes sure the other thread's failure has happened before this thread checks
    // that its own text was not overwritten.
    other.join();
    EXPECT_EQ(Text(archives.back().GetLastError()), kNotOpen);
}

// ---- Finding members ----

TEST_F(ArchiveTest, LookupTakesBackslashesAndIsCaseSensitive)
{
    // The key is stored with slashes, and lookups may use either separator or a mixture. Case is
    // kept as it is, so "Sub" is another name.
    OpenBytes(TarBuilder().Member("sub/dir/file.txt", "f").Bytes());
    EXPECT_EQ(ReadMember(tar_, u"sub\\dir\\file.txt"), "f");
    EXPECT_EQ(ReadMember(tar_, u"sub/dir\\file.txt"), "f");
    EXPECT_EQ(ReadMember(tar_, u"Sub/dir/file.txt"), std::nullopt);
    EXPECT_EQ(Text(tar_.GetLastError()), "library file not found in tar archive.");
}

// One separator, '#', '/' or a backslash, has to stand between the archive's path and the member.
// Without it, or with the path alone, there is no member to find.
TEST_F(ArchiveTest, LookupAcceptsTheArchivePathAndOneSeparatorBeforeTheMember)
{
    OpenBytes(TarBuilder().Member("sub/file.txt", "f").Bytes());
    const kestrel::ustring archive = PathOf(file_).string();
    EXPECT_EQ(ReadMember(tar_, archive + u"#sub/file.txt"), "f");
    EXPECT_EQ(ReadMember(tar_, archive + u"/sub\\file.txt"), "f");
    EXPECT_EQ(ReadMember(tar_, archive + u"sub/file.txt"), std::nullopt);
    EXPECT_EQ(ReadMember(tar_, archive), std::nullopt);
}

TEST_F(ArchiveTest, ListingGivesMembersAndImmediateSubfolders)
{
    // "a/b/y" and "a/b/z" count once, as "b". "ab/w" shares its first letter with the folder "a"
    // but not its component, so matching by plain prefix would add a wrong name.
    OpenBytes(TarBuilder().Member("a/x", "").Member("a/b/y", "").Member("a/b/z", "").Member("ab/w", "").Bytes());
    const std::set<kestrel::ustring> expected{u"x", u"b"};
    for (const kestrel::ustring folder : {u"a", u"a/", u"a\\"}) {
        std::set<kestrel::ustring> names;
        // The return value is the number of names put into the set, here "x" and "b".
        EXPECT_EQ(tar_.ListTarDir(folder, names), 2);
        EXPECT_EQ(names, expected);
    }
    std::set<kestrel::ustring> names;
    // A folder is taken without its empty and "." components.
    for (const kestrel::ustring folder : {u"a\\b", u"a//b", u"./a/./b/"}) {
        EXPECT_EQ(tar_.ListTarDir(folder, names), 2) << fl::i18n::to_utf8(folder);
        EXPECT_EQ(names, (std::set<kestrel::ustring>{u"y", u"z"}));
    }
    // One name that does not exist, one that is a member and one that is a folder only below "a".
    // All give -1 and an emptied set, so an empty answer is not mistaken for an empty folder.
    for (const kestrel::ustring folder : {u"c", u"a/x", u"b"}) {
        names = {u"stale"};
        EXPECT_EQ(tar_.ListTarDir(folder, names), -1);
        EXPECT_TRUE(names.empty());
    }
    tar_.Close();
    EXPECT_EQ(tar_.ListTarDir(u"a", names), -1);
}

// Listings take each key without its empty and "." components, so keys made
// from "." (package data members, tar -C dir -cf x.tar .), doubled slashes,
// "." inside and absolute names all list as the plain path; keys stay exact.
TEST_F(ArchiveTest, ListingsTakeKeysWithoutEmptyAndDotComponents)
{
    // Exact key on the left, plain path on the right. Each member's content is its own plain path,
    // so reading a member also proves which one was found.
    const std::map<kestrel::ustring, kestrel::ustring> members = {
        {u"top.txt", u"top.txt"},     {u"a/x", u"a/x"},         {u"a//b.txt", u"a/b.txt"},
        {u"a/./c.txt", u"a/c.txt"},   {u"/abs/e", u"abs/e"},    {u"./control", u"control"},
        {u"./usr/share/doc", u"usr/share/doc"}, {u".//usr/./lib//f", u"usr/lib/f"},
    };
    TarBuilder builder;
    // Two folder entries without members below them. "usr/empty" is known as a folder, yet it
    // appears in no listing and cannot itself be listed, because listings are made from members.
    builder.Entry(Header("./", '5', OctalSize(0)), "").Entry(Header("./usr/empty/", '5', OctalSize(0)), "");
    for (const auto& [key, normal] : members) {
        builder.Member(fl::i18n::to_utf8(key), fl::i18n::to_utf8(normal));
    }
    OpenBytes(builder.Bytes());

    // Eight members give five names at the top: the three under "usr" fold into one, as do the
    // three under "a".
    const std::set<kestrel::ustring> top = {u"top.txt", u"a", u"abs", u"control", u"usr"};
    // Each row gives several spellings of one folder, and all of them must yield the same set. The
    // first row shows that the top level may be written as nothing, as dots or as separators.
    const std::pair<std::vector<kestrel::ustring>, std::set<kestrel::ustring>> cases[] = {
        {{u"", u".", u"/", u"./", u"\\", u".//", u"/./"}, top},
        {{u"a", u"a/", u"./a", u"/a", u"a//", u"a/."}, {u"x", u"b.txt", u"c.txt"}},
        {{u"usr", u"./usr", u"usr/"}, {u"share", u"lib"}},
        {{u"usr/./share", u"usr//share", u".\\usr\\share"}, {u"doc"}},
        {{u"abs", u"/abs"}, {u"e"}},
    };
    for (const auto& [folders, expected] : cases) {
        for (const kestrel::ustring& folder : folders) {
            std::set<kestrel::ustring> names{u"stale"};
            EXPECT_EQ(tar_.ListTarDir(folder, names), static_cast<std::int32_t>(expected.size()))
                << fl::i18n::to_utf8(folder);
            EXPECT_EQ(names, expected) << fl::i18n::to_utf8(folder);
        }
    }
    // Names that cannot be listed: two members, a folder without members, a mere beginning of
    // "share" and a member several folders deep.
    for (const kestrel::ustring folder : {u"control", u"a/x", u"usr/empty", u"sh", u"usr/share/doc"}) {
        std::set<kestrel::ustring> names{u"stale"};
        EXPECT_EQ(tar_.ListTarDir(folder, names), -1) << fl::i18n::to_utf8(folder);
        EXPECT_TRUE(names.empty()) << fl::i18n::to_utf8(folder);
    }

    // Listing each listed folder in turn reaches every member's plain path,
    // and no name on the way is empty or ".".
    std::set<kestrel::ustring> reached;
    // A stack of folders still to visit, starting from the top level; the order does not matter
    // because the results go into a set.
    std::vector<kestrel::ustring> folders = {u""};
    while (!folders.empty()) {
        const kestrel::ustring folder = folders.back();
        folders.pop_back();
        std::set<kestrel::ustring> names;
        tar_.ListTarDir(folder, names);
        for (const kestrel::ustring& name : names) {
            // Fatal because such a name would make the walk list the same folder again without
            // end: "a" would lead to "a/.", which is a folder too.
            ASSERT_FALSE(name.empty() || name == u".") << fl::i18n::to_utf8(folder);
            // The top level adds no separator, since a leading slash would make the collected path
            // differ from the plain one.
            const kestrel::ustring path = folder.empty() ? name : folder + u"/" + name;
            // Asks for Folder rather than for Member. A listed path such as "control" is Absent
            // here, because its key is "./control", and it must still be counted as reached.
            if (tar_.GetEntryKind(path) == MCTT_EntryKind::Folder) {
                folders.push_back(path);
            } else {
                reached.insert(path);
            }
        }
    }
    std::set<kestrel::ustring> normals;
    for (const auto& [key, normal] : members) {
        normals.insert(normal);
        // Members open by their exact keys only.
        EXPECT_EQ(ReadMember(tar_, key), fl::i18n::to_utf8(normal));
        // Only listings and folders overlook empty and "." components. Opening a member by its
        // plain path fails when its key is spelled differently.
        if (key != normal) {
            EXPECT_EQ(ReadMember(tar_, normal), std::nullopt) << fl::i18n::to_utf8(key);
        }
    }
    EXPECT_EQ(reached, normals);

    // The same rule seen through GetEntryKind: folders are recognised in each spelling, while
    // "control" is Absent beside the member "./control". "us" is only the beginning of a component
    // and "control/x" would lie below a member.
    const std::pair<kestrel::ustring, MCTT_EntryKind> kinds[] = {
        {u"usr", MCTT_EntryKind::Folder},         {u"./usr/", MCTT_EntryKind::Folder},
        {u"usr//share", MCTT_EntryKind::Folder},  {u"a/.", MCTT_EntryKind::Folder},
        {u"abs", MCTT_EntryKind::Folder},         {u"usr/empty", MCTT_EntryKind::Folder},
        {u"./", MCTT_EntryKind::Folder},          {u"./control", MCTT_EntryKind::Member},
        {u"control", MCTT_EntryKind::Absent},     {u"usr/share/doc", MCTT_EntryKind::Absent},
        {u"us", MCTT_EntryKind::Absent},          {u"control/x", MCTT_EntryKind::Absent},
    };
    for (const auto& [name, kind] : kinds) {
        EXPECT_EQ(tar_.GetEntryKind(name), kind) << fl::i18n::to_utf8(name);
    }
}

// The listing view of keys that are not their own is made by the first query
// that needs it; threads that list and ask at once, on an archive nothing has
// asked yet, must all get the same answers.
TEST_F(ArchiveTest, FirstListingsFromManyThreadsAtOnceAgree)
{
    constexpr int kThreads = 8;
    TarBuilder builder;
    // None of these keys is its own plain path, so the first query has to build the separate view.
    // Opening the archive asks nothing, which leaves that work to the racing threads.
    builder.Member("./a//x", "x").Member("a/./y", "y").Member("/a/z", "z").Member("./usr/share/doc", "d");
    OpenBytes(builder.Bytes());
    const std::set<kestrel::ustring> expected = {u"x", u"y", u"z"};
    // Threads only count their wrong answers, and the one assertion runs after RunTogether,
    // outside the thread body.
    std::atomic<int> wrong{0};
    kestrel::testing::RunTogether(kThreads, [&](int t) {
        std::set<kestrel::ustring> names;
        // Even threads list a folder and odd ones ask for a kind, so two different entry points
        // meet the unbuilt view at once.
        const bool listed = t % 2 == 0 ? tar_.ListTarDir(u"a", names) == 3 && names == expected
                                       : tar_.GetEntryKind(u"usr/share") == MCTT_EntryKind::Folder;
        if (!listed) {
            wrong.fetch_add(1);
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ArchiveTest, EntryKindsNameWhatLfopenWouldMeet)
{
    // 2^31 = 2147483648 is one more than a signed 32-bit length can hold, hence TooLarge for the
    // member that uses it.
    const std::string big = OctalSize(UINT64_C(1) << 31);
    std::string archive = TarBuilder()
                              .Member("dir/file", "f")
                              .Entry(Header("empty/", '5', OctalSize(0)), "")
                              .Entry(Header("v7dir/", '0', OctalSize(0)), "")
                              .Entry(Header("dumped/", 'D', OctalSize(8)), std::string("Yfile\0\0\0", 8))
                              .Entry(Header("dir/sym", '2', OctalSize(0)).Put(157, "file"), "")
                              .Entry(Header("hard", '1', OctalSize(0)).Put(157, "dir/file"), "")
                              .Entry(Header("fifo", '6', OctalSize(0)), "")
                              .Entry(Header("replaced", '2', OctalSize(0)), "")
                              .Member("replaced", "now a file")
                              .Member("was-file", "")
                              .Entry(Header("was-file", '5', OctalSize(0)), "")
                              // GNU tar writes a file named twice as a hard link to itself.
                              .Member("twice", "kept")
                              .Entry(Header("twice", '1', OctalSize(0)).Put(157, "twice"), "")
                              // Members that are folders too, or not, with keys
                              // that sort between theirs and those below them.
                              .Member("pair", "p")
                              .Member("pair-0", "")
                              .Member("pair-1", "")
                              .Member("pair.2", "")
                              .Member("pair/in", "")
                              .Member("lone", "")
                              .Member("lone-0", "")
                              .Member("lone.1", "")
                              .Bytes();
    // A member of 2 GiB whose data is left out: the scan ends cut short after it.
    archive += Header("huge", '0', big).Bytes();
    // The archive ends right behind the last header. The entry "huge" is indexed before its
    // missing data ends the scan, so it can still be asked about.
    OpenBytes(archive);
    const kestrel::ustring self = PathOf(file_).string();
    // In the sorted keys '-' and '.' come before '/', so "pair-0", "pair-1" and "pair.2" stand
    // between "pair" and "pair/in". Looking only at the key next to "pair" would miss that it is a
    // folder too. A trailing slash asks for the folder alone: "pair/" is one, while "lone/" has
    // nothing below it.
    const std::pair<kestrel::ustring, MCTT_EntryKind> cases[] = {
        {u"dir/file", MCTT_EntryKind::Member},
        {u"dir\\file", MCTT_EntryKind::Member},
        {self + u"#dir/file", MCTT_EntryKind::Member},
        {u"replaced", MCTT_EntryKind::Member},
        {u"dir", MCTT_EntryKind::Folder},
        {u"dir/", MCTT_EntryKind::Folder},
        {u"empty", MCTT_EntryKind::Folder},
        {u"empty/", MCTT_EntryKind::Folder},
        {u"v7dir", MCTT_EntryKind::Folder},
        {u"dumped", MCTT_EntryKind::Folder},
        // Only a later regular file replaces a member; other entries never hide one.
        {u"was-file", MCTT_EntryKind::Member},
        {u"twice", MCTT_EntryKind::Member},
        {u"", MCTT_EntryKind::Folder},
        {u".", MCTT_EntryKind::Folder},
        {u"/", MCTT_EntryKind::Folder},
        {u"dir/sym", MCTT_EntryKind::Link},
        {u"hard", MCTT_EntryKind::Link},
        {u"huge", MCTT_EntryKind::TooLarge},
        {u"fifo", MCTT_EntryKind::Other},
        {u"di", MCTT_EntryKind::Absent},
        {u"dir/file/", MCTT_EntryKind::Absent},
        {u"Dir/file", MCTT_EntryKind::Absent},
        {u"pair", MCTT_EntryKind::Member},
        {u"pair/", MCTT_EntryKind::Folder},
        {u"pair//", MCTT_EntryKind::Folder},
        {u"lone/", MCTT_EntryKind::Absent},
        {u"lone-0/", MCTT_EntryKind::Absent},
    };
    for (const auto& [name, kind] : cases) {
        EXPECT_EQ(tar_.GetEntryKind(name), kind) << fl::i18n::to_utf8(name);
    }
    const std::int32_t twice = tar_.lfopen(u"twice", "rb");
    ASSERT_NE(twice, 0);
    // Four bytes are "kept": the hard link of the same name, with its size of 0, did not take the
    // member's place.
    EXPECT_EQ(tar_.lgetlength(twice), 4);
    EXPECT_NE(tar_.lfopen(u"was-file", "rb"), 0);
    tar_.Close();
    // A closed archive answers Absent, the same as for an unknown name, so this result alone does
    // not tell the two apart.
    EXPECT_EQ(tar_.GetEntryKind(u"dir/file"), MCTT_EntryKind::Absent);
}

// ---- Checksums and the end of the scan ----

// The block at index `block` of an archive with one byte changed.
std::string Damaged(std::string archive, std::size_t block, std::size_t offset)
{
    // Flipping the lowest bit changes the byte by exactly 1, so the header's sum cannot match by
    // chance. The position is block * 512 + offset and must lie inside the archive.
    archive[block * 512 + offset] ^= 0x01;
    return archive;
}

TEST(MCTT_TarFileChecksum, DamagedHeaderEndsTheScanKeepingWhatCameBefore)
{
    // Each member takes a header block and a data block, so the headers are blocks 0, 2 and 4.
    const std::string archive = TarBuilder().Member("one", "1").Member("two", "2").Member("three", "3").End().Bytes();
    struct Case {
        std::size_t block;
        std::size_t offset;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Absent names include "uwo", which is what "two" becomes after the flip: a damaged header
    // must not be indexed under its damaged name. Byte 300 is outside the name, size and type, so
    // only the checksum can reveal that change.
    const Case cases[] = {
        {0, 1, {}, {"one", "oe", "two", "three"}},
        {2, 0, {"one"}, {"two", "uwo", "three"}},
        {4, 300, {"one", "two"}, {"three"}},
        {4, 148, {"one", "two"}, {"three"}},  // the checksum field itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "block " << c.block << " byte " << c.offset);
        TempDir dir;
        MCTT_TarFile tar;
        ASSERT_EQ(tar.Open(PathOf(dir.write("damaged.tar", Damaged(archive, c.block, c.offset)))), 0);
        for (const std::string& key : c.present) {
            EXPECT_TRUE(ReadMember(tar, U(key)).has_value()) << key;
        }
        for (const std::string& key : c.absent) {
            EXPECT_EQ(tar.lfopen(U(key), "rb"), 0) << key;
        }
        EXPECT_EQ(tar.GetScanEnd().kind, MCTT_ScanEndKind::BadChecksum);
        // The offset is where the refused header starts and not where the damage lies: byte 300 of
        // block 4 is reported as 2048.
        EXPECT_EQ(tar.GetScanEnd().offset, c.block * 512);
    }
}

struct ScanEndCase {
    std::string what;
    std::string archive;
    MCTT_ScanEndKind kind;
    // Its meaning goes with the kind: the first zero block for EndBlocks, the start of the refused
    // header for BadChecksum and BadHeader, and the file's length for CutShort and EndOfFile.
    std::uint64_t offset;
};

TEST(MCTT_TarFileScanEnd, EachWayOfEndingIsReportedWithItsOffset)
{
    // The header of "a" is at 0 and that of "b" at 1024, with the two bytes of "b" at 1536. The
    // rows that cut this archive take their offsets from this layout.
    const std::string two = TarBuilder().Member("a", "1").Member("b", "22").Bytes();  // 2048 bytes
    const std::string badPax = "abc";
    // Two zero blocks end an archive, and junk behind them changes nothing, while valid entries
    // behind them are still read: 2048 + 1024 + 1024 gives the end at 4096. After a single zero
    // block the next block must be a header, so junk at 2560 is a bad checksum. A file cut at 1538
    // holds all the data of "b" but not its padding, and that still counts as cut short.
    const ScanEndCase cases[] = {
        {"an empty file", "", MCTT_ScanEndKind::Empty, 0},
        {"end blocks", TarBuilder().Raw(two).End().Bytes(), MCTT_ScanEndKind::EndBlocks, 2048},
        {"a single end block", TarBuilder().Raw(two).Raw(std::string(512, '\0')).Bytes(), MCTT_ScanEndKind::EndBlocks,
         2048},
        {"end blocks and then more entries", TarBuilder().Raw(two).End().Member("c", "3").Bytes(),
         MCTT_ScanEndKind::EndOfFile, 4096},
        {"the end of the file without end blocks", two, MCTT_ScanEndKind::EndOfFile, 2048},
        {"end blocks and then a block of junk", TarBuilder().Raw(two).End().Raw(std::string(512, 'x')).Bytes(),
         MCTT_ScanEndKind::EndBlocks, 2048},
        {"end blocks and then less than a block", TarBuilder().Raw(two).End().Raw(std::string(100, 'x')).Bytes(),
         MCTT_ScanEndKind::EndBlocks, 2048},
        {"a single zero block and then junk", TarBuilder().Raw(two).Raw(std::string(512, '\0')).Raw(std::string(512, 'x')).Bytes(),
         MCTT_ScanEndKind::BadChecksum, 2560},
        {"an incomplete final block", TarBuilder().Raw(two).Raw(std::string(100, '\0')).Bytes(),
         MCTT_ScanEndKind::CutShort, 2148},
        {"data cut short", two.substr(0, 1536 + 1), MCTT_ScanEndKind::CutShort, 1537},
        {"padding cut short", two.substr(0, 1536 + 2), MCTT_ScanEndKind::CutShort, 1538},
        {"a long name cut short", TarBuilder().Raw(two).Entry(Header("././@LongLink", 'L', OctalSize(600)), std::string(600, 'n')).Bytes().substr(0, 2048 + 512 + 100),
         MCTT_ScanEndKind::CutShort, 2048 + 512 + 100},
        {"a damaged header", TarBuilder().Raw(two).Raw(Damaged(Header("c", '0', OctalSize(0)).Bytes(), 0, 0)).End().Bytes(),
         MCTT_ScanEndKind::BadChecksum, 2048},
        {"no tar archive at all", std::string(5000, 'x'), MCTT_ScanEndKind::BadChecksum, 0},
        {"a size that does not parse",
         TarBuilder().Raw(two).Entry(Header("bad", '0', Field("0000000x005\0")), "").End().Bytes(),
         MCTT_ScanEndKind::BadHeader, 2048},
        {"an extended header whose size does not parse",
         TarBuilder().Raw(two).Entry(Header("PaxHeaders/x", 'x', Field("zz\0\0\0\0\0\0\0\0\0\0")), "").End().Bytes(),
         MCTT_ScanEndKind::BadHeader, 2048},
        {"an all-zero file", std::string(10240, '\0'), MCTT_ScanEndKind::EndBlocks, 0},
    };
    for (const ScanEndCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        MCTT_TarFile tar;
        // The state before Open has a kind of its own, and Close has to bring it back so that no
        // result of an earlier scan remains.
        EXPECT_EQ(tar.GetScanEnd().kind, MCTT_ScanEndKind::NotScanned);
        ASSERT_EQ(tar.Open(PathOf(dir.write("end.tar", c.archive))), 0);
        EXPECT_EQ(tar.GetScanEnd().kind, c.kind);
        EXPECT_EQ(tar.GetScanEnd().offset, c.offset);
        // Rows that begin with the two whole members must still give the first of them, however
        // the scan ended. The size is tested first so that shorter files are left out.
        if (c.archive.size() >= 2048 && c.archive.compare(0, 2048, two) == 0) {
            EXPECT_EQ(ReadMember(tar, u"a"), "1");
        }
        tar.Close();
        EXPECT_EQ(tar.GetScanEnd().kind, MCTT_ScanEndKind::NotScanned);
    }
}

// ---- The scanner's limits, each exactly on it and one past ----

struct LimitCase {
    std::string what;
    std::string archive;
    // The name to ask about, which in the pax rows is either the header's own or the one from the
    // record. Together with the kind it tells which of the two the reader used.
    std::string key;
    MCTT_EntryKind kind;
    // Shows where the scan went after the number in question; a size that was wrongly accepted or
    // ignored puts the next header in another place.
    MCTT_ScanEndKind end;
};

// 16 bytes that claim 30.
const std::string kRecordPastTheData = "30 path=renamed\n";

// The end blocks let a row tell a scan that stepped correctly, EndBlocks, from one that was led
// astray. With them, an oversized claim still runs past the end of the file and gives CutShort.
std::string PaxThen(const std::string& records, const TarHeaderBlock& header, const std::string& data)
{
    return TarBuilder()
        .Entry(Header("PaxHeaders/m", 'x', OctalSize(records.size())), records)
        .Entry(header, data)
        .End()
        .Bytes();
}

// A pax header of exactly `size` bytes whose last record names the member.
std::string PaxOfSize(std::size_t size, const std::string& path)
{
    // The path comes last so that finding the member under it proves the header was read to its
    // final byte. The size must exceed this record by at least 32 bytes, because the subtractions
    // below are unsigned.
    const std::string name = PaxRecord("path", path);
    const std::size_t fillerSize = size - name.size();
    // A record's length counts its own digits, so the value's length is searched for instead of
    // computed. For 1 MiB the filler is 1048576 - 16 = 1048560 bytes; seven digits, a space,
    // "comment=" and the line feed take 17, which leaves a value of 1048543.
    for (std::size_t value = fillerSize - 32; value < fillerSize; ++value) {
        const std::string filler = PaxRecord("comment", std::string(value, 'c'));
        if (filler.size() == fillerSize) {
            return filler + name;
        }
    }
    // Some sizes cannot be reached: with 97 bytes beside the digits a record is 99 long and with
    // 98 it is 101, so none is 100. The failure names the size instead of testing a wrong one.
    ADD_FAILURE() << "no filler of " << fillerSize << " bytes";
    return name;
}

// An old GNU sparse header with no regions and the given real-size field.
std::string SparseWithRealSize(const std::string& realSizeField)
{
    // The header's own size stays 0, so no data has to be skipped and the real-size field at
    // offset 483 alone decides the outcome.
    return TarBuilder().Entry(Header("sparse", 'S', OctalSize(0)).GnuMagic().Put(483, realSizeField), "").End().Bytes();
}

std::vector<LimitCase> LimitCases()
{
    // The first length that a signed 32-bit result cannot express; the rows below place sizes on
    // it and one under it.
    constexpr std::uint64_t k2GiB = UINT64_C(1) << 31;
    // One past the largest signed 64-bit file offset. It is built unsigned because the shift would
    // not fit the signed type.
    constexpr std::uint64_t k2To63 = UINT64_C(1) << 63;
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    using Kind = MCTT_EntryKind;
    using End = MCTT_ScanEndKind;
    std::vector<LimitCase> cases;
    // Lengths are 32-bit signed; the data is left out, so the scan ends cut short after the member.
    cases.push_back({"an octal size just under 2 GiB", Header("m", '0', OctalSize(k2GiB - 1)).Bytes(), "m", Kind::Member, End::CutShort});
    // Too large is not the same as unreadable: the entry is indexed, and only its kind keeps it
    // from being opened. The same pair follows for base-256 and pax sizes, so that the limit does
    // not depend on how the size was written.
    cases.push_back({"an octal size of 2 GiB", Header("m", '0', OctalSize(k2GiB)).Bytes(), "m", Kind::TooLarge, End::CutShort});
    cases.push_back({"a base-256 size just under 2 GiB", Header("m", '0', Base256Size(k2GiB - 1)).Bytes(), "m", Kind::Member, End::CutShort});
    cases.push_back({"a base-256 size of 2 GiB", Header("m", '0', Base256Size(k2GiB)).Bytes(), "m", Kind::TooLarge, End::CutShort});
    // The header says 0 and the record 2147483647. CutShort shows that the record was used,
    // because with the header's size the scan would have reached the end blocks.
    cases.push_back({"a pax size just under 2 GiB", PaxThen(PaxRecord("size", std::to_string(k2GiB - 1)), Header("m", '0', OctalSize(0)), ""), "m", Kind::Member, End::CutShort});
    cases.push_back({"a pax size of 2 GiB", PaxThen(PaxRecord("size", std::to_string(k2GiB)), Header("m", '0', OctalSize(0)), ""), "m", Kind::TooLarge, End::CutShort});
    // Data that would end past the largest file offset (2^63 - 1) ends the
    // scan; the member's header is at 0, its data at 512.
    cases.push_back({"data ending at the largest offset", Header("m", '0', Base256Size(k2To63 - 1024)).Bytes(), "m", Kind::TooLarge, End::CutShort});
    // The data itself would end at 2^63 - 511, which still fits. Rounded up to a whole block the
    // end is 2^63, one past the largest offset, so the padding decides. With one byte less the end
    // is 2^63 - 512, already a multiple of 512.
    cases.push_back({"data ending one block past it", Header("m", '0', Base256Size(k2To63 - 1023)).Bytes(), "m", Kind::Absent, End::BadHeader});
    // Numbers of 63 bits parse; a pax size beyond them is ignored, a sparse real size beyond them is damage.
    cases.push_back({"a pax size of 2^63 - 1", PaxThen(PaxRecord("size", std::to_string(k2To63 - 1)), Header("m", '0', OctalSize(1)), "1"), "m", Kind::Absent, End::BadHeader});
    // One more than the row above and no longer a number the reader takes. The header's size of 1
    // stands and the member is fine, while the smaller value was used and led past the largest
    // offset.
    cases.push_back({"a pax size of 2^63", PaxThen(PaxRecord("size", std::to_string(k2To63)), Header("m", '0', OctalSize(1)), "1"), "m", Kind::Member, End::EndBlocks});
    // A real size describes the unpacked file and does not move the scan. The stored size is 0, so
    // the scan goes on to the end blocks although the member is too large.
    cases.push_back({"a pax sparse real size of 2^63 - 1",
                     PaxThen(PaxRecord("GNU.sparse.size", std::to_string(k2To63 - 1)) + PaxRecord("GNU.sparse.map", ""), Header("m", '0', OctalSize(0)), ""),
                     "m", Kind::TooLarge, End::EndBlocks});
    // Here the unusable number ends the scan, unlike an unusable plain size, which is ignored in
    // favour of the header's.
    cases.push_back({"a pax sparse real size of 2^63",
                     PaxThen(PaxRecord("GNU.sparse.size", std::to_string(k2To63)) + PaxRecord("GNU.sparse.map", ""), Header("m", '0', OctalSize(0)), ""),
                     "m", Kind::Absent, End::BadHeader});
    cases.push_back({"a base-256 sparse real size of 2^63 - 1", SparseWithRealSize(Base256Size(k2To63 - 1)), "sparse", Kind::TooLarge, End::EndBlocks});
    // The same limit in the header's binary field: the bit that makes the value 2^63 no longer
    // fits into 63 bits, so the entry is dropped and the scan ends.
    cases.push_back({"a base-256 sparse real size of 2^63", SparseWithRealSize(Base256Size(k2To63)), "sparse", Kind::Absent, End::BadHeader});
    // An empty pax size is no number and is ignored; a size of 0 is one.
    cases.push_back({"a pax size of 0", PaxThen(PaxRecord("size", "0"), Header("m", '0', OctalSize(1)), "1"), "m", Kind::Member, End::BadChecksum});
    // With the header's size of 1 the data block is skipped and the end blocks follow. The row
    // above uses 0, so that block, which holds only "1", is taken for a header and fails its
    // checksum.
    cases.push_back({"an empty pax size", PaxThen(PaxRecord("size", ""), Header("m", '0', OctalSize(1)), "1"), "m", Kind::Member, End::EndBlocks});
    // A record is whole only with its final line feed.
    const std::string withFeed = PaxRecord("path", "renamed");
    std::string withoutFeed = withFeed;
    // Replacing the byte keeps the record's length right, so the missing line feed is the only
    // thing wrong with it.
    withoutFeed.back() = 'x';
    cases.push_back({"a pax record with its final line feed", PaxThen(withFeed, Header("m", '0', OctalSize(0)), ""), "renamed", Kind::Member, End::EndBlocks});
    // The whole record is dropped, so the member keeps its header's name and is not called
    // "renamed" or "renamedx".
    cases.push_back({"a pax record without its final line feed", PaxThen(withoutFeed, Header("m", '0', OctalSize(0)), ""), "m", Kind::Member, End::EndBlocks});
    // A record whose length runs past the data is no record (GNU tar and bsdtar agree).
    cases.push_back({"a pax record longer than the data", PaxThen(kRecordPastTheData, Header("m", '0', OctalSize(0)), ""), "m", Kind::Member, End::EndBlocks});
    // Extended headers of up to 1 MiB are read; larger ones are passed over.
    cases.push_back({"a pax header of 1 MiB", PaxThen(PaxOfSize(kMiB, "renamed"), Header("m", '0', OctalSize(0)), ""), "renamed", Kind::Member, End::EndBlocks});
    // The passed-over header is still skipped by its full padded size, which is why the member
    // behind it is found and the scan ends at the end blocks.
    cases.push_back({"a pax header of 1 MiB and a byte", PaxThen(PaxOfSize(kMiB + 1, "renamed"), Header("m", '0', OctalSize(0)), ""), "m", Kind::Member, End::EndBlocks});
    return cases;
}

TEST(MCTT_TarFileLimits, EachLimitHoldsExactlyAtItsBoundary)
{
    for (const LimitCase& c : LimitCases()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        MCTT_TarFile tar;
        ASSERT_EQ(tar.Open(PathOf(dir.write("limit.tar", c.archive))), 0);
        // The kind tells what became of the entry and the scan's end where reading went on. Some
        // neighbouring rows differ in only one of the two, so both are checked.
        EXPECT_EQ(tar.GetEntryKind(U(c.key)), c.kind);
        EXPECT_EQ(tar.GetScanEnd().kind, c.end);
    }
}

// ---- Descriptors ----

TEST_F(ArchiveTest, DescriptorsTakeTheLowestFreeSlot)
{
    OpenBytes(TarBuilder().Member("m", "x").Bytes());
    // Ids start at 1 because 0 is lfopen's refusal.
    EXPECT_EQ(OpenMember("m"), 1);
    EXPECT_EQ(OpenMember("m"), 2);
    EXPECT_EQ(tar_.lfclose(1), 0);
    // Id 1 is given out again although 2 is still open, so an id identifies a descriptor only
    // until it is closed.
    EXPECT_EQ(OpenMember("m"), 1);
    EXPECT_EQ(tar_.NumFilesOpen(), 2);
}

// The ids have to stay consecutive while the table grows. The 41st open shows that the enlarged
// table goes on from where it was.
TEST_F(ArchiveTest, FortiethOpenEnlargesTheTable)
{
    OpenBytes(TarBuilder().Member("m", "x").Bytes());
    for (std::int32_t expected = 1; expected <= 40; ++expected) {
        ASSERT_EQ(OpenMember("m"), expected);
    }
    EXPECT_EQ(tar_.NumFilesOpen(), 40);
    EXPECT_EQ(OpenMember("m"), 41);
}

// Freed ids in different words of the set of ids come back lowest first,
// before any id never used.
TEST_F(ArchiveTest, FreedIdsComeBackLowestFirstAcrossTheTable)
{
    OpenBytes(TarBuilder().Member("m", "x").Bytes());
    // Enough ids to pass 64 and 128, so the freed ones below lie in different groups of 64; 63 and
    // 64 stand on either side of a boundary.
    constexpr std::int32_t kOpened = 130;
    for (std::int32_t expected = 1; expected <= kOpened; ++expected) {
        ASSERT_EQ(OpenMember("m"), expected);
    }
    // Closed from the highest down, so a reader that gave ids back in the order of closing would
    // hand out 129 first.
    for (const std::int32_t id : {129, 64, 63, 3}) {
        ASSERT_EQ(tar_.lfclose(id), 0);
    }
    EXPECT_EQ(tar_.NumFilesOpen(), kOpened - 4);
    // The last one, 131, comes only after the four gaps are filled, and the count then equals the
    // highest id.
    for (const std::int32_t expected : {3, 63, 64, 129, kOpened + 1}) {
        EXPECT_EQ(OpenMember("m"), expected);
    }
    EXPECT_EQ(tar_.NumFilesOpen(), kOpened + 1);
}

TEST_F(ArchiveTest, ClosingTwiceOrBadIdsFailsWithTheCloseText)
{
    OpenBytes(TarBuilder().Member("m", "x").Bytes());
    const std::int32_t id = OpenMember("m");
    EXPECT_EQ(tar_.lfclose(id), 0);
    // An id just closed, 0, a negative one and one beyond those used: each has to be refused
    // without touching memory outside the table.
    for (const std::int32_t bad : {id, 0, -1, 99}) {
        EXPECT_EQ(tar_.lfclose(bad), -1);
        // The text is compared letter by letter, its spelling included, so a change to the message
        // has to be made here as well.
        EXPECT_EQ(Text(tar_.GetLastError()), "library file could not be closed (perhaps it's alreay closed?).");
    }
}

// The refused modes contain a "w" or an "a". "r+" is accepted although stdio would allow writing
// with it, and so is an empty mode.
TEST_F(ArchiveTest, WritingModesAreRefusedOthersAccepted)
{
    OpenBytes(TarBuilder().Member("m", "x").Bytes());
    for (const char* mode : {"wb", "w", "a", "ab+"}) {
        EXPECT_EQ(tar_.lfopen(u"m", mode), 0) << mode;
        EXPECT_EQ(Text(tar_.GetLastError()), "Cannot write into tar archive.");
    }
    for (const char* mode : {"r", "r+", ""}) {
        EXPECT_NE(tar_.lfopen(u"m", mode), 0) << mode;
    }
}

// ---- Reading ----

TEST_F(ArchiveTest, ReadDeliversWholeItemsOnly)
{
    OpenBytes(TarBuilder().Member("ten", "0123456789").Bytes());
    const std::int32_t id = OpenMember("ten");
    char buffer[20] = {};
    // Ten bytes hold two items of four. The two left over stay unread and the position is 8, where
    // C's fread would have taken them as well.
    EXPECT_EQ(tar_.lfread(buffer, 4, 5, id), 2u);
    EXPECT_EQ(std::string(buffer, 8), "01234567");
    EXPECT_EQ(tar_.lftell(id), 8u);
    // Fewer bytes remain than one item needs, so nothing is read and the member is not at its end.
    // A loop waiting for lfeof with items of this size would not finish.
    EXPECT_EQ(tar_.lfread(buffer, 4, 5, id), 0u);
    EXPECT_EQ(tar_.lftell(id), 8u);
    EXPECT_EQ(tar_.lfeof(id), 0);
    // Items of no size: none exceeds what remains, so all are "read", and nothing moves.
    EXPECT_EQ(tar_.lfread(buffer, 0, 5, id), 5u);
    EXPECT_EQ(tar_.lftell(id), 8u);
    // The product is 2^64, which wraps to 0 in 64 bits. A reader that compared the product with
    // what remains would report a success, so the answer has to be 0 items.
    EXPECT_EQ(tar_.lfread(buffer, UINT64_C(1) << 32, UINT64_C(1) << 32, id), 0u);
    EXPECT_EQ(tar_.lfread(buffer, 1, 5, id), 2u);
    EXPECT_EQ(std::string(buffer, 2), "89");
    // The end is reported as soon as the position reaches it; no failed read is needed first, as
    // it is with C's feof.
    EXPECT_EQ(tar_.lfeof(id), 1);
    EXPECT_EQ(tar_.lfread(buffer, 1, 1, id), 0u);
    EXPECT_EQ(tar_.lgetlength(id), 10);
}

TEST_F(ArchiveTest, AlternatingDescriptorsEachKeepTheirPlace)
{
    OpenBytes(TarBuilder().Member("a", "AAAAaaaa").Member("b", "BBBBbbbb").Bytes());
    const std::int32_t a = OpenMember("a");
    const std::int32_t b = OpenMember("b");
    // A second descriptor on the same member, to show that the place belongs to the descriptor and
    // not to the member.
    const std::int32_t again = OpenMember("a");
    EXPECT_EQ(Read(a, 2), "AA");
    EXPECT_EQ(Read(b, 3), "BBB");
    EXPECT_EQ(Read(a, 3), "AAa");
    EXPECT_EQ(Read(again, 1), "A");
    // A byte read between block reads moves the same position: "BBB" and then 'B' leave "bbbb" for
    // the last read.
    EXPECT_EQ(tar_.lfgetc(b), 'B');
    EXPECT_EQ(Read(a, 10), "aaa");
    EXPECT_EQ(Read(b, 10), "bbbb");
    EXPECT_EQ(Read(again, 10), "AAAaaaa");
}

TEST_F(ArchiveTest, ReadsAfterClosingTheCurrentDescriptorPositionAfresh)
{
    OpenBytes(TarBuilder().Member("a", "AAAA").Member("b", "BBBB").Bytes());
    const std::int32_t a = OpenMember("a");
    EXPECT_EQ(Read(a, 1), "A");
    ASSERT_EQ(tar_.lfclose(a), 0);
    const std::int32_t b = OpenMember("b");
    // The test rests on the new descriptor having the closed one's id. A reader that remembers
    // which id its stream was last placed for would otherwise read on at the old member's second
    // byte.
    ASSERT_EQ(b, a);
    EXPECT_EQ(Read(b, 2), "BB");
}

// Lines of 0 to 40 bytes, from a seeded generator.
std::string Lines(std::mt19937& random, std::size_t bytes)
{
    // The text is cut to the exact length at the end, so the last line may lack its line feed; the
    // line reads have to cope with that.
    std::string text;
    while (text.size() < bytes) {
        const std::size_t length = random() % 41;
        for (std::size_t i = 0; i < length; ++i) {
            text += static_cast<char>('a' + random() % 26);
        }
        text += '\n';
    }
    text.resize(bytes);
    return text;
}

// Block reads go to the file past the stream, byte and line reads through its
// buffer: whatever their mix on several descriptors, each reads on from its own
// place. The members are longer than the buffer, and one is smaller than a block.
TEST_F(ArchiveTest, MixedReadsOnSeveralDescriptorsEachReadOnFromTheirPlace)
{
    // The seed is fixed and the generator's output is laid down by the standard. Plain remainders
    // are used instead of library distributions, so each run takes the same steps.
    std::mt19937 random(1234);
    const std::map<std::string, std::string> members = {
        {"big", Lines(random, 30000)}, {"small", Lines(random, 300)}, {"middle", Lines(random, 9000)}};
    TarBuilder builder;
    for (const auto& [name, content] : members) {
        builder.Member(name, content);
    }
    OpenBytes(builder.Bytes());
    struct Reader {
        // Points into the map of members, which is not changed while the readers exist. The
        // position is the test's own record of where the descriptor should be.
        const std::string* content;
        std::int32_t id;
        std::size_t pos;
    };
    std::vector<Reader> readers;
    // "big" is opened twice, so two descriptors also compete over one member.
    for (const char* name : {"big", "small", "middle", "big"}) {
        readers.push_back(Reader{&members.at(name), OpenMember(name), 0});
    }
    constexpr int kSteps = 3000;
    // Lines have at most 40 bytes, so with 64 none is cut and each call takes one whole line. Cut
    // lines have a test of their own.
    constexpr std::size_t kLineBuffer = 64;
    for (int step = 0; step < kSteps; ++step) {
        Reader& r = readers[random() % readers.size()];
        const std::string& content = *r.content;
        SCOPED_TRACE(testing::Message() << "step " << step << " descriptor " << r.id << " at " << r.pos);
        switch (random() % 4) {
        case 0: {
            const std::size_t count = random() % 3000;
            // A request past the end is expected to give what is left, and nothing once the
            // position is at the end.
            const std::size_t expected = std::min(count, content.size() - r.pos);
            ASSERT_EQ(Read(r.id, count), content.substr(r.pos, expected));
            r.pos += expected;
            break;
        }
        case 1:
            // The expected byte goes through unsigned char, so it cannot be confused with the -1
            // that marks the end.
            ASSERT_EQ(tar_.lfgetc(r.id), r.pos < content.size() ? static_cast<unsigned char>(content[r.pos]) : -1);
            r.pos = std::min(r.pos + 1, content.size());
            break;
        case 2: {
            char line[kLineBuffer];
            const char* got = tar_.lfgets(line, sizeof line, r.id);
            // At the end the call gives null and moves nothing, so the recorded position stays as
            // it is.
            if (r.pos == content.size()) {
                ASSERT_EQ(got, nullptr);
                break;
            }
            // The feed is left out of the returned text but the position moves past it; a last
            // line without one ends at the member's end.
            const std::size_t feed = content.find('\n', r.pos);
            const std::size_t end = feed == std::string::npos ? content.size() : feed;
            ASSERT_NE(got, nullptr);
            ASSERT_EQ(std::string(got), content.substr(r.pos, end - r.pos));
            r.pos = feed == std::string::npos ? content.size() : feed + 1;
            break;
        }
        default:
            // Readers at their end are always sent back, since otherwise the later steps would
            // read nothing. The target is below the size because a seek to the very end is
            // refused.
            if (r.pos == content.size() || random() % 2 == 0) {
                r.pos = random() % content.size();
                ASSERT_EQ(tar_.lfseek(r.id, r.pos, MCTT_TarFile::kSeekFromStart), 0);
            }
            break;
        }
        // Checked after each step and not only at the end, so a failure names the step and
        // descriptor that first went astray.
        ASSERT_EQ(tar_.lftell(r.id), r.pos);
    }
}

TEST_F(ArchiveTest, CutArchiveCountsOnlyWhatWasRead)
{
    const std::string member = TarBuilder().Member("cut", "0123456789").Bytes();
    OpenBytes(member.substr(0, 512 + 7));
    const std::int32_t id = OpenMember("cut");
    // The length comes from the header, so a caller cannot learn from it that three bytes are
    // missing.
    EXPECT_EQ(tar_.lgetlength(id), 10);
    char buffer[10] = {};
    // Seven bytes make three whole items of two. Here the odd byte has been read too: it is in the
    // buffer and the position is 7, unlike at a member's proper end, where a partial item stays
    // unread.
    EXPECT_EQ(tar_.lfread(buffer, 2, 5, id), 3u);
    EXPECT_EQ(std::string(buffer, 7), "0123456");
    EXPECT_EQ(tar_.lftell(id), 7u);
    EXPECT_EQ(tar_.lfread(buffer, 1, 3, id), 0u);
    EXPECT_EQ(tar_.lftell(id), 7u);
    EXPECT_EQ(tar_.lfgetc(id), -1);
    // Running into the end of the file must not block later reads: a seek back to 2 gives the
    // bytes there again.
    EXPECT_EQ(tar_.lfseek(id, 2, 0), 0);
    EXPECT_EQ(Read(id, 2), "23");
}

TEST_F(ArchiveTest, GetcGivesBytesAsUnsignedAndMinusOneAtTheEnd)
{
    // The length is given because the string holds a NUL. The first byte, 0xFF, would come back as
    // -1 and look like the end if it were read as a signed char.
    OpenBytes(TarBuilder().Member("bytes", std::string("\xff\x00\x41", 3)).Bytes());
    const std::int32_t id = OpenMember("bytes");
    EXPECT_EQ(tar_.lfgetc(id), 0xff);
    EXPECT_EQ(tar_.lgetc(id), 0x00);
    EXPECT_EQ(tar_.lfgetc(id), 0x41);
    EXPECT_EQ(tar_.lfgetc(id), -1);
    EXPECT_EQ(tar_.lfeof(id), 1);
    EXPECT_EQ(tar_.lfgetc(99), -1);
}

TEST_F(ArchiveTest, QueriesOnADescriptorThatIsNotOpen)
{
    OpenBytes(TarBuilder().Member("m", "x").Bytes());
    char buffer[4] = {};
    // The archive is open and only the id is wrong. lfeof answers 1, so a loop that reads until
    // the end stops instead of running forever.
    EXPECT_EQ(tar_.lftell(7), kAllOnes);
    EXPECT_EQ(tar_.lfeof(7), 1);
    EXPECT_EQ(tar_.lgetlength(7), -1);
    EXPECT_EQ(tar_.lfread(buffer, 1, 4, 7), 0u);
    EXPECT_EQ(tar_.lfgets(buffer, sizeof buffer, 7), nullptr);
}

// A seek on a descriptor that is not open fails whatever its target, and
// leaves the last error text as it was.
TEST_F(ArchiveTest, SeekOnADescriptorThatIsNotOpenFails)
{
    OpenBytes(TarBuilder().Member("m", "0123").Bytes());
    const std::int32_t id = OpenMember("m");
    // A failed lookup plants a known error text; the seeks below must leave it unchanged, which
    // could not be seen on a reader without one.
    EXPECT_EQ(tar_.lfopen(u"absent", "rb"), 0);
    const std::string before = Text(tar_.GetLastError());
    ASSERT_EQ(tar_.lfclose(id), 0);
    // The id that was just closed is tried with each whence, next to ids that were not opened. {7,
    // all ones, 0} combines a bad id with a bad target, and the id has to be what counts.
    const struct {
        std::int32_t id;
        std::uint64_t offset;
        std::int32_t whence;
    } cases[] = {{id, 0, 0}, {id, 1, 1}, {id, 1, 2}, {7, 0, 0}, {7, kAllOnes, 0}, {0, 0, 0}, {-1, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " offset " << c.offset << " whence " << c.whence);
        EXPECT_EQ(tar_.lfseek(c.id, c.offset, c.whence), 1);
        EXPECT_EQ(Text(tar_.GetLastError()), before);
    }
    EXPECT_EQ(tar_.lftell(id), kAllOnes);
}

struct SeekCase {
    // Unsigned, so a step backwards is passed as its wrapped value: -3 becomes 2^64 - 3, and
    // adding it to position 3 gives 0.
    std::uint64_t offset;
    // 0 counts from the start, 1 from the current place and 2 back from the end. The row with 7
    // shows that another value is taken as counting from the start.
    std::int32_t whence;
    std::int32_t result;
    // Where the descriptor stands afterwards; a refused seek leaves it at the 3 each row begins
    // with.
    std::uint64_t position;
};

TEST_F(ArchiveTest, SeekStaysInsideTheMember)
{
    OpenBytes(TarBuilder().Member("empty", "").Member("ten", "0123456789").Bytes());
    const std::int32_t empty = OpenMember("empty");
    // Valid targets run from 0 to the length minus 1, so an empty member has none and even a seek
    // to 0 is refused.
    EXPECT_EQ(tar_.lfseek(empty, 0, 0), 1);
    EXPECT_EQ(Text(tar_.GetLastError()), kSeekRange);

    // Each row starts from position 3.
    const SeekCase cases[] = {
        {10, 0, 1, 3}, {9, 0, 0, 9}, {0, 0, 0, 0}, {1, 2, 0, 9}, {10, 2, 0, 0}, {0, 2, 1, 3},
        {11, 2, 1, 3}, {6, 1, 0, 9}, {7, 1, 1, 3}, {static_cast<std::uint64_t>(-3), 1, 0, 0}, {5, 7, 0, 5},
    };
    const std::int32_t ten = OpenMember("ten");
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " whence " << c.whence);
        // In a member of ten bytes, whence 2 with offset 1 gives 9 and with 10 gives 0, while 0
        // would be the end itself and is refused. From position 3, whence 1 with 6 gives 9 and
        // with 7 gives 10, again refused.
        ASSERT_EQ(tar_.lfseek(ten, 3, 0), 0);
        EXPECT_EQ(tar_.lfseek(ten, c.offset, c.whence), c.result);
        EXPECT_EQ(tar_.lftell(ten), c.position);
        // The content is the digits in order, so the byte read equals the position. This shows
        // that the data follows the reported place and not only lftell.
        EXPECT_EQ(Read(ten, 1), std::string(1, static_cast<char>('0' + c.position)));
    }
}

TEST_F(ArchiveTest, SeekOnTheCurrentDescriptorMovesTheStreamToo)
{
    OpenBytes(TarBuilder().Member("a", "abcdef").Member("b", "uvwxyz").Bytes());
    const std::int32_t a = OpenMember("a");
    const std::int32_t b = OpenMember("b");
    EXPECT_EQ(Read(a, 2), "ab");
    // One byte back from the end is offset 5, so only "f" is left. The descriptor was just read
    // from, so a reader that keeps its stream in place has to move it as well.
    ASSERT_EQ(tar_.lfseek(a, 1, 2), 0);
    EXPECT_EQ(Read(a, 5), "f");
    // This descriptor has not been read yet, so the seek has to be remembered until its first
    // read.
    ASSERT_EQ(tar_.lfseek(b, 4, 0), 0);
    EXPECT_EQ(Read(b, 5), "yz");
    ASSERT_EQ(tar_.lfseek(a, 0, 0), 0);
    EXPECT_EQ(Read(a, 3), "abc");
}

// ---- Lines ----

struct LineCase {
    std::string what;
    std::string content;
    // Counts the closing NUL, so a size of 4 holds three bytes of the line.
    std::size_t bufferSize;
    // Each call's result: the line, or nothing for null together with what was stored.
    std::vector<std::pair<bool, std::string>> calls;
};

TEST_F(ArchiveTest, LinesAreReadAsDescribed)
{
    // "abcdefghij" with room for three comes as "abc", "def" and "ghi", each with a null result
    // though the bytes are stored, and then as "j" with the buffer returned. Null therefore means
    // that the line goes on or that nothing is left. In "abc\nd" the feed behind the full buffer
    // is taken too, so no empty line follows.
    const LineCase cases[] = {
        {"two lines ending in line feeds", "one\ntwo\n", 16, {{true, "one"}, {true, "two"}, {false, ""}}},
        {"a last line without a line feed", "a\nbc", 16, {{true, "a"}, {true, "bc"}, {false, ""}}},
        {"a line longer than the buffer", "abcdefghij\nk", 4,
         {{false, "abc"}, {false, "def"}, {false, "ghi"}, {true, "j"}, {true, "k"}, {false, ""}}},
        {"a last line longer than the buffer", "abcdefghij", 4,
         {{false, "abc"}, {false, "def"}, {false, "ghi"}, {true, "j"}, {false, ""}}},
        {"a last line that just fits after a cut", "abcdef", 4, {{false, "abc"}, {true, "def"}, {false, ""}}},
        {"a line filling the buffer, then its line feed", "abc\nd", 4, {{true, "abc"}, {true, "d"}, {false, ""}}},
        {"empty lines", "\n\nx", 8, {{true, ""}, {true, ""}, {true, "x"}, {false, ""}}},
        {"a buffer of one byte takes only line feeds", "\n\n", 1, {{true, ""}, {true, ""}, {false, ""}}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        MCTT_TarFile tar;
        ASSERT_EQ(tar.Open(PathOf(dir.write("lines.tar", TarBuilder().Member("m", c.content).Bytes()))), 0);
        const std::int32_t id = tar.lfopen(u"m", "r");
        for (const auto& [returned, stored] : c.calls) {
            // Filled with a visible character, so a missing NUL would show up as extra text in the
            // comparison.
            std::vector<char> buffer(c.bufferSize, '#');
            const char* result = tar.lfgets(buffer.data(), buffer.size(), id);
            EXPECT_EQ(result != nullptr, returned);
            // Null with nothing stored says nothing about the buffer's content, so only the other
            // results are compared.
            if (result != nullptr || !stored.empty()) {
                EXPECT_EQ(std::string(buffer.data()), stored);
            }
        }
        // The lines together must have used up the member exactly, feeds included.
        EXPECT_EQ(tar.lftell(id), c.content.size());
        EXPECT_EQ(tar.lfeof(id), 1);
    }
}

TEST_F(ArchiveTest, LineNeverReadsPastTheMember)
{
    // The padding after the member holds line feeds; they are not the member's.
    OpenBytes(TarBuilder().Entry(Header("m", '0', OctalSize(3)), "abc", '\n').Member("next", "n").Bytes());
    const std::int32_t id = OpenMember("m");
    char buffer[4];
    // "abc" fills the buffer, so the reader has to see whether a feed comes next. The next byte in
    // the file is one, but it is padding; the position of 3 below shows that it was not taken.
    EXPECT_EQ(tar_.lfgets(buffer, sizeof buffer, id), buffer);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(tar_.lftell(id), 3u);
    EXPECT_EQ(tar_.lfgets(buffer, sizeof buffer, id), nullptr);
    EXPECT_EQ(ReadMember(tar_, u"next"), "n");
}

TEST_F(ArchiveTest, BuffersTooSmallForAByteStoreNothing)
{
    OpenBytes(TarBuilder().Member("m", "xy").Bytes());
    const std::int32_t id = OpenMember("m");
    char buffer[2] = {'#', '#'};
    // Room for the NUL alone: the string is ended, null is returned and the position stays,
    // because the next byte is no line feed. With a size of 0 even the NUL may not be written.
    EXPECT_EQ(tar_.lfgets(buffer, 1, id), nullptr);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(tar_.lfgets(buffer + 1, 0, id), nullptr);
    EXPECT_EQ(buffer[1], '#');
    EXPECT_EQ(tar_.lftell(id), 0u);
    // Neither call may have used up the first byte.
    EXPECT_EQ(tar_.lfgetc(id), 'x');
}

TEST_F(ArchiveTest, LineInACutArchiveEndsWithTheFile)
{
    OpenBytes(TarBuilder().Member("m", "abcdefgh").Bytes().substr(0, 512 + 4));
    const std::int32_t id = OpenMember("m");
    char buffer[16];
    // The missing rest is treated like the end of the last line: the four bytes that exist are
    // returned as a line, and the next call gives null.
    EXPECT_EQ(tar_.lfgets(buffer, sizeof buffer, id), buffer);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(tar_.lftell(id), 4u);
    EXPECT_EQ(tar_.lfgets(buffer, sizeof buffer, id), nullptr);
}

// ---- Archives made by real tools ----

struct ToolCase {
    const char* name;
    // %s in order: archive, source folder; run in the source folder's parent.
    const char* command;
    // False for the one format that packs only the folder with short names; it sets the number of
    // members the test expects.
    bool longNames;
};

// Each command is a printf format, so a percent sign meant for the shell would have to be doubled.
// In the dpkg-deb row the "_" fills the script's $0, which makes the archive $1 and the folder $2,
// and the exit status is kept in s so that the clean-up cannot hide a failure.
const ToolCase kToolCases[] = {
    {"gnu tar, gnu", "tar --format=gnu -cf %s -C %s .", true},
    {"gnu tar, ustar", "tar --format=ustar -cf %s -C %s .", true},
    {"gnu tar, pax", "tar --format=pax -cf %s -C %s .", true},
    {"gnu tar, v7", "tar --format=v7 -cf %s -C %s ./common", false},
    {"tarfile, gnu", "python3 -c 'import tarfile,sys; t=tarfile.open(sys.argv[1],\"w\",format=tarfile.GNU_FORMAT); t.add(sys.argv[2],arcname=\".\"); t.close()' %s %s", true},
    {"tarfile, ustar", "python3 -c 'import tarfile,sys; t=tarfile.open(sys.argv[1],\"w\",format=tarfile.USTAR_FORMAT); t.add(sys.argv[2],arcname=\".\"); t.close()' %s %s", true},
    {"tarfile, pax", "python3 -c 'import tarfile,sys; t=tarfile.open(sys.argv[1],\"w\",format=tarfile.PAX_FORMAT); t.add(sys.argv[2],arcname=\".\"); t.close()' %s %s", true},
    // A package's data member, every name beginning with "./".
    {"dpkg-deb, data.tar", "sh -c 'p=$(mktemp -d) && cp -a \"$2\"/. \"$p\" && mkdir \"$p/DEBIAN\" && printf \"Package: t\\nVersion: 1\\nArchitecture: all\\nMaintainer: t <t@t>\\nDescription: t\\n\" >\"$p/DEBIAN/control\" && dpkg-deb -Znone --build \"$p\" \"$p.deb\" >/dev/null && ar p \"$p.deb\" data.tar >\"$1\"; s=$?; rm -rf \"$p\" \"$p.deb\"; exit $s' _ %s %s", true},
};

// Lists every regular member of an archive with its content, one line each:
// the name in hex, a space, the content in hex.
constexpr char kLister[] =
    "import sys, tarfile\n"
    "with tarfile.open(sys.argv[1]) as t, open(sys.argv[2], 'w') as out:\n"
    "    for m in t.getmembers():\n"
    "        if m.isreg():\n"
    "            name = m.name.encode('utf-8', 'surrogateescape')\n"
    "            out.write(name.hex() + ' ' + t.extractfile(m).read().hex() + '\\n')\n";

std::string Unhex(const std::string& hex)
{
    std::string bytes;
    // Takes two digits at a time; a single digit left at the end would be dropped.
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
    }
    return bytes;
}

std::string Repeat(char c, std::size_t count) { return std::string(count, c); }

void MakeTree(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    // Lengths count the "./" and folder that the archive names carry.
    const std::string common = "./common/";
    // "./common/" is 9 bytes, so 90 and 91 letters give names of 99 and 100. "./long/" and the
    // folder of 90 letters with its slash are 7 + 91 = 98, so 30 letters make 128. The name of 200
    // splits at its last slash into 148 and 51 bytes, which fits the ustar limits of 155 and 100.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"common/empty", ""},
        {"common/one", "1"},
        {"common/block", Repeat('b', 512)},
        {"common/text.txt", "line one\nline two\n"},
        {"common/d\xc3\xad" "a-gr\xc3\xb6\xc3\x9f" "e.txt", "non-ASCII"},
        {"common/sub/deep.txt", "deep"},
        {"common/" + Repeat('n', 99 - common.size()), "ninety-nine"},
        {"common/" + Repeat('h', 100 - common.size()), "one hundred"},
        {"long/" + Repeat('g', 90) + "/" + Repeat('j', 128 - 7 - 91), "one twenty-eight"},
        {"long/" + Repeat('g', 90) + "/" + Repeat('h', 50) + "/" + Repeat('i', 200 - 7 - 91 - 51), "two hundred"},
    };
    for (const auto& [name, content] : files) {
        fs::create_directories((root / name).parent_path());
        std::ofstream(root / name, std::ios::binary) << content;
    }
    // A folder without members, which must not turn up among the paths found.
    fs::create_directories(root / "common/emptydir");
#if !defined(_WIN32)
    // Wine makes no symbolic links; the Windows build takes the tools'
    // archives of this tree from their Linux run, so its tree needs none.
    fs::create_symlink("text.txt", root / "common/link");
    // One of the two names is stored as a regular file and the other as a link to it, depending on
    // which the tool meets first. The number of regular members stays the same either way.
    fs::create_hard_link(root / "common/text.txt", root / "common/hard");
#endif
}

// A key as listings read it: without its empty and "." components.
kestrel::ustring PlainPath(const kestrel::ustring& key)
{
    // "./a//b" splits into ".", "a", an empty component and "b", and gives "a/b". The test has its
    // own version of the rule, so that it does not check the reader against itself.
    kestrel::ustring plain;
    for (std::size_t begin = 0; begin <= key.size();) {
        // When no slash is left, find gives the largest value and min turns it into the key's
        // length. The last component then ends there, and the next begin is past the end and stops
        // the loop.
        const std::size_t slash = std::min(key.find(u'/', begin), key.size());
        const kestrel::ustring component = key.substr(begin, slash - begin);
        if (!component.empty() && component != u".") {
            plain += (plain.empty() ? u"" : u"/") + component;
        }
        begin = slash + 1;
    }
    return plain;
}

// The path of everything below folder ("" for the top level) that is no
// folder, found by listing folder by folder.
void CollectPaths(MCTT_TarFile& tar, const kestrel::ustring& folder, std::set<kestrel::ustring>& paths)
{
    std::set<kestrel::ustring> names;
    // An archive or folder without members gives -1, which here simply means there is nothing to
    // collect.
    if (tar.ListTarDir(folder, names) < 0) {
        return;
    }
    for (const kestrel::ustring& name : names) {
        const kestrel::ustring path = folder.empty() ? name : folder + u"/" + name;
        // Whatever is no folder counts as a path, even if it is Absent by this spelling because
        // its key begins with "./".
        if (tar.GetEntryKind(path) == MCTT_EntryKind::Folder) {
            CollectPaths(tar, path, paths);
        } else {
            paths.insert(path);
        }
    }
}

TEST(MCTT_TarFileTools, EveryRegularMemberIsFoundWithItsContentAndNothingElse)
{
    // A missing tool fails the test instead of skipping it, so a machine without it cannot pass
    // unnoticed.
    ASSERT_EQ(runTool("tar --version >/dev/null 2>&1"), 0) << "GNU tar is needed for this test";
    ASSERT_EQ(runTool("python3 --version >/dev/null 2>&1"), 0) << "python3 is needed for this test";
    TempDir dir;
    MakeTree(dir / "src");
    const auto lister = dir.write("list.py", kLister);
    for (const ToolCase& tool : kToolCases) {
        SCOPED_TRACE(tool.name);
        const std::string archive = (dir / "out.tar").string();
        // snprintf cuts what does not fit, so the longest command and both quoted paths have to
        // stay within this size.
        char command[1024];
        std::snprintf(command, sizeof command, tool.command, shellQuote(archive).c_str(),
                      shellQuote((dir / "src").string()).c_str());
        ASSERT_EQ(runTool(command, {archive}), 0) << command;
        // Python's tarfile is the independent judge of which members there are and what they hold.
        // Hex keeps spaces, line feeds and bytes that are not UTF-8 from breaking up the lines.
        const std::string manifest = (dir / "manifest.txt").string();
        ASSERT_EQ(runTool("python3 " + shellQuote(lister.string()) + " " + shellQuote(archive) + " " + shellQuote(manifest),
                          {manifest}),
                  0);

        // A name may fill the 100-byte field; longer names travel by
        // long-name entries, pax records or the prefix.
        std::map<kestrel::ustring, std::string> expected;
        std::istringstream lines(kestrel::testing::readFile(manifest));
        std::string nameHex;
        std::string contentHex;
        while (lines >> nameHex) {
            contentHex.clear();
            // An empty member leaves a line that ends right after its space. Reading the content
            // with >> at once would skip the line feed and take the next member's name for it,
            // hence the look ahead.
            if (lines.peek() == ' ') {
                lines.get();
                if (lines.peek() != '\n') {
                    lines >> contentHex;
                }
            }
            expected[U(Unhex(nameHex))] = Unhex(contentHex);
        }
        // Ten files are made and two of them have long names. The count is checked first, so a
        // faulty manifest cannot make the comparison pass with too few members.
        ASSERT_EQ(expected.size(), tool.longNames ? 10u : 8u);

        MCTT_TarFile tar;
        ASSERT_EQ(tar.Open(PathOf(archive)), 0);
        std::set<kestrel::ustring> found;
        CollectPaths(tar, u"", found);
        std::set<kestrel::ustring> expectedPaths;
        for (const auto& [key, content] : expected) {
            // Reading goes by the exact key and listing by the plain path, so the two expectations
            // are kept separately.
            expectedPaths.insert(PlainPath(key));
            EXPECT_EQ(ReadMember(tar, key), content) << fl::i18n::to_utf8(key);
        }
        EXPECT_EQ(found, expectedPaths);
        // Each tool has to make the file anew; an archive left by the one before could otherwise
        // be tested again under the wrong name.
        std::filesystem::remove(archive);
    }
}

// Member names are bytes; Latin-1 names are not UTF-8, and each keeps a key
// of its own (U+DC00 + byte for each byte that is not UTF-8), so neither
// member hides the other.
constexpr char kLatin1Maker[] =
    "import io, sys, tarfile\n"
    "formats = {'gnu': tarfile.GNU_FORMAT, 'ustar': tarfile.USTAR_FORMAT}\n"
    "with tarfile.open(sys.argv[1], 'w', format=formats[sys.argv[2]], encoding='latin-1') as t:\n"
    "    for name, data in (('caf\\xe9.txt', b'e acute'), ('caf\\xe8.txt', b'e grave'), ('d\\xe9j\\xe0/vu', b'seen')):\n"
    "        info = tarfile.TarInfo(name)\n"
    "        info.size = len(data)\n"
    "        t.addfile(info, io.BytesIO(data))\n";

TEST(MCTT_TarFileTools, Latin1NamesAreDistinctMembers)
{
    ASSERT_EQ(runTool("python3 --version >/dev/null 2>&1"), 0) << "python3 is needed for this test";
    TempDir dir;
    const auto maker = dir.write("make.py", kLatin1Maker);
    for (const char* format : {"gnu", "ustar"}) {
        SCOPED_TRACE(format);
        const std::string archive = (dir / (std::string(format) + ".tar")).string();
        ASSERT_EQ(runTool("python3 " + shellQuote(maker.string()) + " " + shellQuote(archive) + " " + format, {archive}),
                  0);
        // Makes sure the archive really holds the single byte 0xE9. Had the name been written as
        // UTF-8, the checks below would say nothing about other encodings.
        ASSERT_NE(kestrel::testing::readFile(archive).find("caf\xE9.txt"), std::string::npos);

        MCTT_TarFile tar;
        ASSERT_EQ(tar.Open(PathOf(archive)), 0);
        EXPECT_EQ(ReadMember(tar, U("caf\xE9.txt")), "e acute");
        EXPECT_EQ(ReadMember(tar, U("caf\xE8.txt")), "e grave");
        EXPECT_EQ(ReadMember(tar, U("d\xE9j\xE0/vu")), "seen");
        // The replacement character would stand for either byte, so the two files would share one
        // key and one would be hidden.
        EXPECT_EQ(ReadMember(tar, u"caf\uFFFD.txt"), std::nullopt);
        std::set<kestrel::ustring> names;
        EXPECT_EQ(tar.ListTarDir(u"", names), 3);
        // Byte 0xE9 becomes U+DCE9 and 0xE8 becomes U+DCE8. The same units come out of a listing
        // and can be passed back in, as the next listing does.
        EXPECT_EQ(names, (std::set<kestrel::ustring>{u"caf\xDCE9.txt", u"caf\xDCE8.txt", u"d\xDCE9j\xDCE0"}));
        names.clear();
        EXPECT_EQ(tar.ListTarDir(u"d\xDCE9j\xDCE0", names), 1);
        EXPECT_EQ(names, std::set<kestrel::ustring>{u"vu"});
    }
}

// Old-format archives mark folders only by the slash ending their names.
TEST(MCTT_TarFileTools, OldStyleFoldersFromBsdtarAreFoldersNotMembers)
{
    ASSERT_EQ(runTool("bsdtar --version >/dev/null 2>&1"), 0) << "bsdtar is needed for this test";
    TempDir dir;
    std::filesystem::create_directories(dir / "src/tree/emptydir");
    dir.write("src/tree/sub/file.txt", "in a folder\n");
    const std::string archive = (dir / "v7.tar").string();
    ASSERT_EQ(runTool("bsdtar --format v7 -C " + shellQuote((dir / "src").string()) + " -cf " + shellQuote(archive) + " tree",
                      {archive}),
              0);
    // Checks that the archive is of the kind meant here, with the slash stored in the name, before
    // anything is concluded from it.
    ASSERT_NE(kestrel::testing::readFile(archive).find("tree/emptydir/"), std::string::npos);

    MCTT_TarFile tar;
    ASSERT_EQ(tar.Open(PathOf(archive)), 0);
    EXPECT_EQ(ReadMember(tar, u"tree/sub/file.txt"), "in a folder\n");
    // Asked with and without the slash: the header's name ends in one, but neither spelling may
    // open as an empty file.
    for (const kestrel::ustring folder : {u"tree/emptydir/", u"tree/emptydir", u"tree/sub/", u"tree/"}) {
        EXPECT_EQ(tar.lfopen(folder, "rb"), 0) << fl::i18n::to_utf8(folder);
        EXPECT_EQ(tar.GetEntryKind(folder), MCTT_EntryKind::Folder) << fl::i18n::to_utf8(folder);
    }
    std::set<kestrel::ustring> names;
    // "emptydir" is missing from the listing, since no member lies below it, although GetEntryKind
    // knows it as a folder.
    EXPECT_EQ(tar.ListTarDir(u"tree", names), 1);
    EXPECT_EQ(names, std::set<kestrel::ustring>{u"sub"});
    EXPECT_EQ(tar.GetScanEnd().kind, MCTT_ScanEndKind::EndBlocks);
}

// GNU tar and bsdtar list the header's own name when a pax record's length
// runs past the data; so does the index.
TEST(MCTT_TarFileTools, APaxRecordLongerThanItsDataLeavesTheHeadersName)
{
    TempDir dir;
    const std::filesystem::path archive =
        dir.write("pax.tar", PaxThen(kRecordPastTheData, Header("m", '0', OctalSize(1)), "1"));
    // Both tools are asked about the same bytes, so the expected name comes from them and not from
    // the reader.
    for (const std::string lister : {"tar", "bsdtar"}) {
        SCOPED_TRACE(lister);
        const std::filesystem::path listed = dir / (lister + ".txt");
        kestrel::testing::judgeWithTool(lister + " -tf " + shellQuote(archive.string()) + " >" +
                                            shellQuote(listed.string()) + " 2>/dev/null",
                                        {archive}, {listed});
        std::ifstream in(listed);
        const std::string names((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The whole output has to be this one line, so neither "renamed" nor a further entry is
        // listed.
        EXPECT_EQ(names, "m\n");
    }
    MCTT_TarFile tar;
    ASSERT_EQ(tar.Open(PathOf(archive.string())), 0);
    EXPECT_EQ(ReadMember(tar, u"m"), "1");
    EXPECT_EQ(tar.lfopen(u"renamed", "rb"), 0);
}

// Incremental dumps store each folder as a 'D' entry whose data lists its contents.
TEST(MCTT_TarFileTools, IncrementalDumpFoldersAreFoldersNotMembers)
{
    ASSERT_EQ(runTool("tar --version >/dev/null 2>&1"), 0) << "GNU tar is needed for this test";
    TempDir dir;
    dir.write("src/tree/sub/file.txt", "in a folder\n");
    dir.write("src/tree/top.txt", "top\n");
    const std::string archive = (dir / "incremental.tar").string();
    // The snapshot file does not exist yet, so this is a full dump, with each folder stored as a
    // type 'D' entry that has data.
    ASSERT_EQ(runTool("tar -g " + shellQuote((dir / "snapshot").string()) + " -C " + shellQuote((dir / "src").string()) +
                          " -cf " + shellQuote(archive) + " tree",
                      {archive}),
              0);

    MCTT_TarFile tar;
    ASSERT_EQ(tar.Open(PathOf(archive)), 0);
    EXPECT_EQ(ReadMember(tar, u"tree/sub/file.txt"), "in a folder\n");
    for (const kestrel::ustring folder : {u"tree", u"tree/sub/"}) {
        // Such an entry has a size and data like a file, so a reader that went by the size alone
        // would open it.
        EXPECT_EQ(tar.lfopen(folder, "rb"), 0) << fl::i18n::to_utf8(folder);
        EXPECT_EQ(tar.GetEntryKind(folder), MCTT_EntryKind::Folder) << fl::i18n::to_utf8(folder);
    }
    std::set<kestrel::ustring> names;
    EXPECT_EQ(tar.ListTarDir(u"tree", names), 2);
    EXPECT_EQ(names, (std::set<kestrel::ustring>{u"sub", u"top.txt"}));
    EXPECT_EQ(tar.GetScanEnd().kind, MCTT_ScanEndKind::EndBlocks);
}

// ---- Offsets beyond 4 GiB ----

TEST(MCTT_TarFileLarge, MembersBeyondFourGiBAreIndexedAndRead)
{
    // Headers are written at their offsets and the data left as holes, so
    // the file takes a few blocks of disk whatever its length.
    constexpr std::uint64_t kJustUnder2GiB = (UINT64_C(1) << 31) - 512;
    constexpr std::uint64_t kThreeGiB = UINT64_C(3) << 30;
    constexpr std::uint64_t kNineGiB = UINT64_C(9) << 30;
    struct Placed {
        std::string name;
        std::string sizeField;
        std::uint64_t size;
    };
    // "big1" ends at 2 GiB and "big2" at 4 GiB, so the headers after them lie beyond what 32 bits
    // can address. The last header comes at 16 GiB + 1024 bytes. The two larger entries test the
    // skip in both notations and are too long to be opened.
    const std::vector<Placed> entries = {
        {"big1", OctalSize(kJustUnder2GiB), kJustUnder2GiB},
        {"big2", OctalSize(kJustUnder2GiB), kJustUnder2GiB},
        {"octal3GiB", OctalSize(kThreeGiB), kThreeGiB},
        {"base256_9GiB", Base256Size(kNineGiB), kNineGiB},
    };
    const std::string tail = "beyond the 4 GiB mark\n";
    TempDir dir;
    const auto file = dir / "large.tar";
    std::uint64_t at = 0;
    {
        // The inner block closes the file before its length is changed below.
        std::ofstream out(file, std::ios::binary);
        for (const Placed& entry : entries) {
            out.seekp(static_cast<std::streamoff>(at));
            out << Header(entry.name, '0', entry.sizeField).Bytes();
            at += 512;
            if (entry.name == "big2") {
                // The marker fills the last four bytes of "big2", just below the 4 GiB mark, so a
                // wrong offset reads zeros or a header instead.
                out.seekp(static_cast<std::streamoff>(at + entry.size - 4));
                out << "END!";
            }
            at += entry.size;
        }
        out.seekp(static_cast<std::streamoff>(at));
        out << TarBuilder().Member("tail.txt", tail).Bytes();
        ASSERT_TRUE(out.good());
    }
    // The header, one data block and two zero blocks. Extending the file to this length supplies
    // the end blocks as zeros without writing them.
    const std::uint64_t end = at + 512 + 512 + 1024;
    std::filesystem::resize_file(file, end);
    // Guards the purpose of the test: if the sizes above were changed, the last member could slip
    // back under 4 GiB and prove nothing.
    ASSERT_GT(at, UINT64_C(1) << 32);

    MCTT_TarFile tar;
    ASSERT_EQ(tar.Open(PathOf(file)), 0);
    EXPECT_EQ(ReadMember(tar, u"tail.txt"), tail);
    EXPECT_EQ(tar.lfopen(u"octal3GiB", "rb"), 0);
    EXPECT_EQ(tar.lfopen(u"base256_9GiB", "rb"), 0);

    const std::int32_t big2 = tar.lfopen(u"big2", "rb");
    ASSERT_NE(big2, 0);
    EXPECT_EQ(tar.lgetlength(big2), static_cast<std::int32_t>(kJustUnder2GiB));
    // Six bytes before the end take in two bytes of the hole and the marker. Eight are asked for
    // below, so the read also has to stop at the member's end, where the next header follows
    // directly.
    ASSERT_EQ(tar.lfseek(big2, 6, 2), 0);
    char buffer[8] = {};
    EXPECT_EQ(tar.lfread(buffer, 1, sizeof buffer, big2), 6u);
    EXPECT_EQ(std::string(buffer, 6), std::string("\0\0END!", 6));
    const std::int32_t big1 = tar.lfopen(u"big1", "rb");
    EXPECT_EQ(tar.lfread(buffer, 1, 4, big1), 4u);
    // A hole reads as zeros; bytes of the header or of another member would show a wrong start.
    EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
}

}  // namespace
