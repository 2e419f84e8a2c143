// Saved indexes: an archive opened again with an index folder answers from
// the saved index exactly as a fresh scan does; any change of the archive's
// identity, and any damaged or crafted index file, makes it scan again.

#include "TarBuilder.hpp"

#include <TempDir.hpp>
#include <ToolRun.hpp>
#include <MemoryBytes.hpp>
#include <kestrel/archive/ArchiveIndex.hpp>
#include <kestrel/archive/IndexCache.hpp>
#include <kestrel/archive/MCTT_TarFile.hpp>
#include <kestrel/archive/SavedIndex.hpp>
#include <kestrel/archive/TarScanner.hpp>

#include <fl/filesystem/file_identity.hpp>
#include <fl/i18n/string_conversion.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kestrel::testing::OctalSize;
using kestrel::testing::runTool;
using kestrel::testing::shellQuote;
using kestrel::testing::TarBuilder;
using kestrel::testing::TarHeaderBlock;
using kestrel::testing::TempDir;
using kestrel::tar::IndexCache;
using kestrel::tar::IndexChecksum;

// The text passes as a C string, so a name holding a zero byte would be cut there.
kestrel::ustring U(const std::string& utf8) { return fl::i18n::to_ustring(utf8.c_str()); }
std::string Utf8(const kestrel::ustring& text) { return fl::i18n::to_utf8(text); }
kestrel::path PathOf(const std::filesystem::path& file) { return kestrel::path(U(file.string()), true); }
// Writing a null char pointer to a stream is undefined, so a missing error message becomes a
// visible word that two answers can still be compared by.
std::string Text(const char* message) { return message != nullptr ? message : "<null>"; }

// A file that cannot be opened reads as an empty string and raises no error here, so a wrong path
// shows up in the caller's comparisons.
std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates and rewrites in place: an existing file keeps its device and file number. The tests
// rely on this to tell their own edits from a new file renamed over the old one.
void WriteFile(const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TarHeaderBlock Header(const std::string& name, char type, std::size_t size = 0)
{
    return TarHeaderBlock(name, type, OctalSize(size));
}

// ---- What an archive answers, every accessor ----

// Lists folder and, below it, every listed name that lists in turn.
void ListAll(MCTT_TarFile& tar, const std::string& folder, std::ostringstream& out, int depth)
{
    // The ordered set makes the listing's text the same however the index stores its entries. The
    // returned count is printed beside the names, so a count that disagrees with them also shows
    // as a difference.
    std::set<kestrel::ustring> names;
    const std::int32_t count = tar.ListTarDir(U(folder), names);
    out << "list '" << folder << "' " << count << ":";
    for (const kestrel::ustring& name : names) {
        out << " " << Utf8(name);
    }
    out << "\n";
    for (const kestrel::ustring& name : names) {
        // At the root the child's name stands alone; joining it with a slash would ask for "/a"
        // instead of "a".
        const std::string child = folder.empty() ? Utf8(name) : folder + "/" + Utf8(name);
        // The walk starts at depth 0 and goes down from depths 0 to 7, so it lists at most eight
        // levels below the root. The limit also ends the walk should a folder ever list itself, as
        // a "." component could make it do.
        if (depth < 8 && tar.GetEntryKind(U(child)) == MCTT_EntryKind::Folder) {
            ListAll(tar, child, out, depth + 1);
        }
    }
}

// Everything the archive says: how the scan ended, the kind of each probe,
// each probe opened and read whole (or the error text), and every listing.
std::string Answers(MCTT_TarFile& tar, const std::vector<std::string>& probes)
{
    std::ostringstream out;
    const MCTT_ScanEnd end = tar.GetScanEnd();
    out << "end " << static_cast<int>(end.kind) << " " << end.offset << "\n";
    for (const std::string& probe : probes) {
        out << "kind '" << probe << "' " << static_cast<int>(tar.GetEntryKind(U(probe))) << "\n";
        const std::int32_t id = tar.lfopen(U(probe), "rb");
        // An id of 0 means the open failed. The error text becomes part of the answer, so a saved
        // index has to fail with the same message as a scan, not merely fail.
        if (id == 0) {
            out << "open '" << probe << "' failed: " << Text(tar.GetLastError()) << "\n";
            continue;
        }
        // A negative length would turn into a huge size_t, so it is raised to 0 before the buffer
        // is made.
        std::string content(static_cast<std::size_t>(std::max(tar.lgetlength(id), 0)), '\0');
        // The buffer shrinks to what was really read. For a member of 1500 bytes cut after 700, a
        // short read shows in the checksum, which then covers the bytes read, while the length is
        // printed on its own.
        content.resize(tar.lfread(content.data(), 1, content.size(), id));
        out << "open '" << probe << "' " << tar.lgetlength(id) << " " << IndexChecksum(content.data(), content.size())
            << "\n";
        tar.lfclose(id);
    }
    ListAll(tar, "", out, 0);
    return out.str();
}

// One archive of the corpus and the names to ask it about.
struct Fixture {
    std::string what;
    std::string bytes;
    std::vector<std::string> probes;
};

// Adds every leading folder of each name, with and without its slash: "a/b/c" brings "a", "a/",
// "a/b" and "a/b/". A leading slash, as in "/etc/hosts", brings the empty name and "/" too. The
// set drops repeats and gives the probes a fixed order.
std::vector<std::string> WithFolders(std::vector<std::string> names)
{
    std::set<std::string> all(names.begin(), names.end());
    for (const std::string& name : names) {
        for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
            all.insert(name.substr(0, slash));
            all.insert(name.substr(0, slash + 1));
        }
    }
    // Spellings of the root, a name no fixture holds, and names with backslashes, so that the way
    // names are normalised is compared as well as plain lookups.
    for (const char* extra : {"", ".", "./", "/", "absent", "usr\\bin\\x", "a\\b"}) {
        all.insert(extra);
    }
    return {all.begin(), all.end()};
}

// The letter depends on the number, so neighbouring members differ and a read from the wrong
// position shows in the checksum: 3 gives 'd', 4 gives 'e', and 29 gives 'd' again.
std::string Content(std::size_t number, std::size_t size) { return std::string(size, static_cast<char>('a' + number % 26)); }

Fixture Kinds()
{
    // The folder "a/" has its own entry, and it comes after a file inside it, while "b" exists
    // only through "b/two.txt". The key "dup" is given as two members of different lengths and
    // then as a link, so a wrong choice among them changes the length or the kind in the answers.
    TarBuilder tar;
    tar.Member("a/one.txt", "one\n").Entry(Header("a/", '5'), "").Member("b/two.txt", "two\n");
    tar.Entry(Header("link", '2'), "").Entry(Header("hard", '1'), "").Entry(Header("fifo", '6'), "");
    tar.Member("dup", "first").Member("dup", "second, longer").Entry(Header("dup", '1'), "");
    tar.Member("empty", "").Member("old-folder/", "").Member("z", Content(3, 1500));
    return {"every kind of entry, a key given twice", tar.End().Bytes(),
            WithFolders({"a/one.txt", "b/two.txt", "link", "hard", "fifo", "dup", "empty", "old-folder", "z"})};
}

Fixture Irregular()
{
    TarBuilder tar;
    tar.Entry(Header("./", '5'), "").Member("./usr/bin/x", "x").Member("/etc/hosts", "hosts").Member("a//b", "b");
    tar.Member("a/./c", "c").Member("usr/bin/y", "y").Entry(Header("./usr/empty/", '5'), "");
    // The four irregular member names are probed as stored and in their plain spelling, for
    // example "a/./c" and "a/c", or "/etc/hosts" and "etc/hosts". Whatever a fresh scan answers
    // for either spelling, the saved index has to answer too.
    return {"keys with empty and dot components", tar.End().Bytes(),
            WithFolders({"./usr/bin/x", "/etc/hosts", "a//b", "a/./c", "usr/bin/y", "usr/bin/x", "etc/hosts", "a/b",
                         "a/c", "usr/empty"})};
}

// More entries than one page of entries holds, added out of key order, and a
// key longer than one page of units.
Fixture Many()
{
    constexpr std::size_t kMembers = 5000;
    std::vector<std::size_t> order(kMembers);
    for (std::size_t i = 0; i < kMembers; ++i) {
        order[i] = i;
    }
    // The fixed seed gives the same order in every call within one build, so a failure can be
    // repeated.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    TarBuilder tar;
    std::vector<std::string> names;
    for (const std::size_t i : order) {
        const std::string name = "dir" + std::to_string(i % 37) + "/file" + std::to_string(i);
        // Sizes run from 0 to 699: numbers such as 0 and 700 give empty members, and those above
        // 512 need a second data block.
        tar.Member(name, Content(i, i % 700));
        // One member in 250 is probed, 20 of the 5000, which keeps the answers short; the listings
        // still cover the names of all of them.
        if (i % 250 == 0) {
            names.push_back(name);
        }
    }
    const std::string longName = "deep/" + std::string(70000, 'n');
    // An 'L' entry carries the name of the entry after it as its data, ended by a zero byte, hence
    // the size of one more than the name. The member therefore goes by longName, and "cut-name" in
    // its own header is not its key.
    tar.Entry(Header("././@LongLink", 'L', longName.size() + 1), longName + '\0').Member("cut-name", "long");
    names.push_back(longName);
    return {"5000 members out of order and a 70000-unit key", tar.End().Bytes(), WithFolders(names)};
}

std::vector<Fixture> Corpus()
{
    std::vector<Fixture> corpus{Kinds(), Irregular(), Many()};
    const Fixture kinds = Kinds();
    const std::size_t zPos = kinds.bytes.find("z\0", 0);
    // Of the last member, 512 bytes of header and 700 of its 1500 bytes of data remain, so the
    // header promises more than the file holds.
    corpus.push_back({"cut inside a member's data", kinds.bytes.substr(0, zPos + 512 + 700), kinds.probes});
    std::string badSum = kinds.bytes;
    // Offset 120 of a tar header lies in the group id. Flipping one bit there changes the sum of
    // the header's bytes but leaves name, size and type readable, so the stored checksum is what
    // gives the header away.
    badSum[kinds.bytes.find("b/two.txt") + 120] ^= 1;
    corpus.push_back({"a header that fails its checksum", badSum, kinds.probes});
    // 1024 bytes are the two zero blocks of 512 that end a tar archive.
    corpus.push_back({"no end blocks", kinds.bytes.substr(0, kinds.bytes.size() - 1024), kinds.probes});
    corpus.push_back({"an empty file", "", {"", "absent"}});
    // 3000 bytes are five whole blocks and 440 bytes over, none of them a valid header.
    corpus.push_back({"no archive at all", std::string(3000, 'q'), {"", "absent"}});
    return corpus;
}

// ---- The cache folder ----

class SavedIndexTest : public ::testing::Test {
protected:
    void SetUp() override { MCTT_TarFile::SetIndexFolder(PathOf(cache_.path())); }
    void TearDown() override
    {
        // The folder, the limit and the thread threshold are static settings shared by the whole
        // process. Without this a test that lowers the limit would change what later tests find in
        // their cache folders.
        IndexCache::ResetFolder();
        IndexCache::SetLimit(IndexCache::kDefaultLimit);
        IndexCache::SetChecksumThreadBytes(IndexCache::kChecksumThreadBytes);
    }

    static std::string FreshAnswers(const std::filesystem::path& archive, const std::vector<std::string>& probes)
    {
        // An empty path turns saving and loading off, which makes this the reference scan. The
        // setting stays off after the call, so a test that opens an archive itself afterwards has
        // to set a folder first.
        MCTT_TarFile::SetIndexFolder(kestrel::path());
        MCTT_TarFile tar;
        EXPECT_EQ(tar.Open(PathOf(archive)), 0);
        const std::string answers = Answers(tar, probes);
        return answers;
    }

    std::string CachedAnswers(const std::filesystem::path& archive, const std::vector<std::string>& probes) const
    {
        // Sets the folder again because FreshAnswers may have turned it off. With no fitting index
        // in the folder this call scans and saves one; with a fitting one it answers from it. The
        // archive object is gone on return, so a test may then rewrite the index file.
        MCTT_TarFile::SetIndexFolder(PathOf(cache_.path()));
        MCTT_TarFile tar;
        EXPECT_EQ(tar.Open(PathOf(archive)), 0);
        return Answers(tar, probes);
    }

    std::vector<std::filesystem::path> IndexFiles() const
    {
        std::vector<std::filesystem::path> files;
        // Takes in everything in the folder, so a temporary file left behind by a save would also
        // be counted. The order is whatever the file system gives; callers that use front() expect
        // a single file.
        for (const auto& entry : std::filesystem::directory_iterator(cache_.path())) {
            files.push_back(entry.path());
        }
        return files;
    }

    // The one index file's identity, which a rebuild changes (it is a new
    // file renamed into place) and a reuse does not.
    // A use touches the file, so only the device and file number tell.
    std::pair<std::uint64_t, std::uint64_t> IndexFile() const
    {
        const auto files = IndexFiles();
        EXPECT_EQ(files.size(), 1u);
        fl::filesystem::file_identity identity;
        // EXPECT_EQ lets the test go on after a failure, so front() must still be kept from an
        // empty vector.
        if (!files.empty()) {
            EXPECT_TRUE(fl::filesystem::identify_file(PathOf(files.front()), identity));
        }
        return {identity.device, identity.file_number};
    }

    // Archives and index files live in separate folders, so that the entries of the cache folder
    // can be counted as index files.
    TempDir dir_;
    TempDir cache_;
};

TEST_F(SavedIndexTest, EveryAnswerFromASavedIndexIsAFreshScans)
{
    for (const Fixture& fixture : Corpus()) {
        SCOPED_TRACE(fixture.what);
        // The folder is emptied for each fixture, so the first cached call has nothing to load,
        // and the one file IndexFile expects is the one that call saved.
        std::filesystem::remove_all(cache_.path());
        std::filesystem::create_directory(cache_.path());
        const std::filesystem::path archive = dir_.write("corpus.tar", fixture.bytes);
        const std::string fresh = FreshAnswers(archive, fixture.probes);
        EXPECT_EQ(CachedAnswers(archive, fixture.probes), fresh) << "the scan that saves";
        const auto saved = IndexFile();
        EXPECT_EQ(CachedAnswers(archive, fixture.probes), fresh) << "the saved index";
        // Equal answers alone would also come from a second scan. The unchanged file number shows
        // that no new index was written.
        EXPECT_EQ(IndexFile(), saved) << "the saved index was not used";
    }
}

TEST_F(SavedIndexTest, SparseMembersFromTheSavedIndexReadAsScanned)
{
    const std::filesystem::path holes = dir_ / "src" / "holes.bin";
    std::filesystem::create_directories(holes.parent_path());
    {
        std::ofstream out(holes, std::ios::binary);
        // Seeking past the end before writing leaves gaps that read as zeros, from just after the
        // first text to 300000 and from there to 900000.
        for (const std::streamoff at : {std::streamoff{0}, std::streamoff{300000}, std::streamoff{900000}}) {
            out.seekp(at);
            out << "data at " << at;
        }
    }
    // The last text, "data at 900000", ends at 900014, so growing the file to 1200000 adds a hole
    // at its end, where no data follows to mark its length.
    std::filesystem::resize_file(holes, 1200000);
    dir_.write("src/plain.txt", "plain\n");
    for (const char* format : {"--format=gnu", "--format=pax --sparse-version=1.0"}) {
        SCOPED_TRACE(format);
        const std::filesystem::path archive = dir_ / "sparse.tar";
        ASSERT_EQ(runTool(std::string("tar ") + format + " --sparse -C " + shellQuote((dir_ / "src").string())
                              + " -cf " + shellQuote(archive.string()) + " holes.bin plain.txt",
                          {archive}),
                  0);
        const std::vector<std::string> probes{"holes.bin", "plain.txt", ""};
        const std::string fresh = FreshAnswers(archive, probes);
        // The first call finds no index that fits this archive and saves one; the second opens
        // with that index in place, so the holes have to come back from the saved form.
        EXPECT_EQ(CachedAnswers(archive, probes), fresh);
        EXPECT_EQ(CachedAnswers(archive, probes), fresh);
        std::filesystem::remove(archive);
    }
}

// Each way the archive can stop being the one indexed; the index is then
// built again, saved in place of the old one, and used from then on.
struct Change {
    const char* what;
    std::function<void(const std::filesystem::path& archive, const TempDir& dir)> apply;
};

void RestoreTime(const std::filesystem::path& file, const std::function<void()>& change)
{
    // Puts the old modification time back after the change, so that the time of writing cannot
    // tell that the file is another one. On POSIX systems the status change time still moves, as
    // it cannot be set back this way.
    const auto time = std::filesystem::last_write_time(file);
    change();
    std::filesystem::last_write_time(file, time);
}

TEST_F(SavedIndexTest, EachChangeOfTheArchiveMakesItScanAgain)
{
    const Fixture kinds = Kinds();
    const std::vector<Change> changes{
        {"touched", [](const auto& archive, const auto&) {
             std::filesystem::last_write_time(archive, std::filesystem::last_write_time(archive) + std::chrono::seconds(1));
         }},
        {"rewritten in place to the same size, its time restored",
         [](const auto& archive, const auto&) {
             RestoreTime(archive, [&archive] {
                 std::string bytes = ReadFile(archive);
                 // The first "one\n" is the member's content, since its name goes on with ".txt".
                 // Only one data byte changes, so every header, size and position stays as it was.
                 bytes[bytes.find("one\n")] = 'O';
                 // Opening for both input and output without truncation keeps the same file and
                 // its length.
                 std::fstream out(archive, std::ios::binary | std::ios::in | std::ios::out);
                 out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
             });
         }},
        {"truncated", [](const auto& archive, const auto&) {
             std::filesystem::resize_file(archive, std::filesystem::file_size(archive) - 2000);
         }},
        {"replaced by a rename", [](const auto& archive, const auto& dir) {
             const std::filesystem::path other = dir.write("other.tar", TarBuilder().Member("a/one.txt", "new").End().Bytes());
             // The replacement takes over the old file's time, which leaves its file number and
             // size to differ.
             std::filesystem::last_write_time(other, std::filesystem::last_write_time(archive));
             std::filesystem::rename(other, archive);
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        std::filesystem::remove_all(cache_.path());
        std::filesystem::create_directory(cache_.path());
        const std::filesystem::path archive = dir_.write("changing.tar", kinds.bytes);
        // The answers are not needed here; the call is made for the index it saves.
        CachedAnswers(archive, kinds.probes);
        const auto before = IndexFile();
        change.apply(archive, dir_);
        const std::string fresh = FreshAnswers(archive, kinds.probes);
        EXPECT_EQ(CachedAnswers(archive, kinds.probes), fresh);
        const auto rebuilt = IndexFile();
        // The answers cannot show this: a touched archive has the same bytes as before, so its old
        // index would give the same answers as a fresh scan. IndexFile also expects a single file,
        // so the new index must replace the old one and not lie beside it.
        EXPECT_NE(rebuilt, before) << "the old index was used";
        EXPECT_EQ(CachedAnswers(archive, kinds.probes), fresh);
        EXPECT_EQ(IndexFile(), rebuilt) << "the new index was not used";
    }
}

// ---- Index files that are damaged or crafted ----

// Header fields of the saved form, written out here on their own.
constexpr std::size_t kVersionAt = 8;
constexpr std::size_t kChecksumAt = 24;
// The checksum covers the bytes from 32 to the end. The magic, the version and the checksum's own
// word at 24 lie before that.
constexpr std::size_t kChecked = 32;
constexpr std::size_t kScanKindAt = 32;
// From here each section has two words of 8 bytes, its offset and its size. Section 2, for
// example, has its offset at 56 + 32 = 88 and its size at 96.
constexpr std::size_t kSectionsAt = 56;
// The tests use three fields of an entry: the word at 0, a member's start; the word at 8, where
// its key begins in the units; and the 32-bit number at 20, which also tells members from other
// entries.
constexpr std::size_t kEntrySize = 24;

std::uint64_t Word(const std::string& bytes, std::size_t at)
{
    // Copying the bytes avoids reading a 64-bit number through a pointer that may not be aligned.
    // The number is taken in the machine's own byte order, and the string must hold 8 bytes from
    // the offset on.
    std::uint64_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// Overwrites bytes that exist already and does not grow the string, so the whole number must fit
// inside it.
void PutWord(std::string& bytes, std::size_t at, std::uint64_t value) { std::memcpy(&bytes[at], &value, sizeof value); }
void Put32(std::string& bytes, std::size_t at, std::uint32_t value) { std::memcpy(&bytes[at], &value, sizeof value); }

std::size_t SectionAt(const std::string& bytes, std::size_t section) { return Word(bytes, kSectionsAt + 16 * section); }
std::size_t SectionSize(const std::string& bytes, std::size_t section)
{
    return Word(bytes, kSectionsAt + 16 * section + 8);
}

void Reseal(std::string& bytes)
{
    // The checksum's word is outside the range it covers, so storing it does not make it wrong.
    // The file must have at least 32 bytes, or the length would wrap around; the emptied file is
    // therefore not resealed.
    PutWord(bytes, kChecksumAt, IndexChecksum(bytes.data() + kChecked, bytes.size() - kChecked));
}

// The offset of entry number's field at within the entries.
std::size_t EntryField(const std::string& bytes, std::size_t number, std::size_t at)
{
    return SectionAt(bytes, kestrel::tar::saved::kEntries) + number * kEntrySize + at;
}

bool IsMemberEntry(const std::string& bytes, std::size_t number)
{
    std::uint32_t lengthOrKind = 0;
    std::memcpy(&lengthOrKind, bytes.data() + EntryField(bytes, number, 20), sizeof lengthOrKind);
    // A clear top bit marks a member: 0x00000004 is one, while 0x80000002 is an entry of another
    // kind.
    return (lengthOrKind & 0x80000000u) == 0;
}

// The numbers of the first two member entries.
std::pair<std::size_t, std::size_t> TwoMembers(const std::string& bytes)
{
    std::vector<std::size_t> members;
    // The search ends once two members are found, so the index must hold at least two, as that of
    // the Kinds fixture does.
    for (std::size_t number = 0; members.size() < 2; ++number) {
        if (IsMemberEntry(bytes, number)) {
            members.push_back(number);
        }
    }
    return {members[0], members[1]};
}

struct Craft {
    const char* what;
    std::function<void(std::string& bytes, std::uint64_t archiveLength)> apply;
    // When set, the checksum is made to fit the changed bytes, so that the file has to be refused
    // by a check of its contents. When not set, the old checksum stays and may be what tells.
    bool reseal;
};

TEST_F(SavedIndexTest, DamagedOrCraftedIndexFilesAreRefusedAndReplaced)
{
    using namespace kestrel::tar::saved;
    const std::vector<Craft> crafts{
        {"wrong magic", [](std::string& b, std::uint64_t) { b[0] = 'X'; }, true},
        {"another version", [](std::string& b, std::uint64_t) { Put32(b, kVersionAt, kVersion + 1); }, true},
        {"a byte changed under the checksum", [](std::string& b, std::uint64_t) { b[SectionAt(b, kUnits)] ^= 1; }, false},
        {"cut in half", [](std::string& b, std::uint64_t) { b.resize(b.size() / 2); }, false},
        {"empty", [](std::string& b, std::uint64_t) { b.clear(); }, false},
        {"a member past the archive's end",
         [](std::string& b, std::uint64_t length) { PutWord(b, EntryField(b, TwoMembers(b).first, 0), length + 512); },
         true},
        {"two members overlapping",
         [](std::string& b, std::uint64_t) {
             const auto [first, second] = TwoMembers(b);
             // The second member now starts one byte after the first, for example at 513 when the
             // first is at 512, which is inside the four bytes of "a/one.txt".
             PutWord(b, EntryField(b, second, 0), Word(b, EntryField(b, first, 0)) + 1);
         },
         true},
        {"keys out of order",
         [](std::string& b, std::uint64_t) {
             // Swaps the first two entries whole. Both remain valid by themselves, so it is their
             // order that is wrong.
             const std::size_t at = SectionAt(b, kEntries);
             std::string first = b.substr(at, kEntrySize);
             b.replace(at, kEntrySize, b.substr(at + kEntrySize, kEntrySize));
             b.replace(at + kEntrySize, kEntrySize, first);
         },
         true},
        {"a key outside the units",
         [](std::string& b, std::uint64_t) { PutWord(b, EntryField(b, 0, 8), SectionSize(b, kUnits)); }, true},
        {"an absurd entry count",
         [](std::string& b, std::uint64_t) { PutWord(b, kSectionsAt + 16 * kEntries + 8, std::uint64_t{1} << 60); },
         true},
        {"a hash table of the wrong size",
         [](std::string& b, std::uint64_t) { PutWord(b, kSectionsAt + 16 * kSlots + 8, SectionSize(b, kSlots) / 2); },
         true},
        {"a slot naming no entry",
         [](std::string& b, std::uint64_t) {
             const std::size_t at = SectionAt(b, kSlots);
             std::size_t slot = 0;
             // A zero word is a free slot, so this stops at the first slot in use.
             while (Word(b, at + 8 * slot) == 0) {
                 ++slot;
             }
             // Sets the low 24 bits and keeps the upper ones, so the slot names entry 16777215,
             // far more than this small archive has.
             PutWord(b, at + 8 * slot, Word(b, at + 8 * slot) | 0xFFFFFFu);
         },
         true},
        {"a member named twice in the start order",
         [](std::string& b, std::uint64_t) {
             const std::size_t at = SectionAt(b, kStartOrder);
             // The order is a list of 32-bit entry numbers. Copying the first over the second
             // names one member twice and leaves another out, while every number in the list still
             // names a real entry.
             std::memcpy(&b[at + 4], &b[at], 4);
         },
         true},
        {"a scan end of no kind", [](std::string& b, std::uint64_t) { Put32(b, kScanKindAt, 99); }, true},
        {"another archive's identity", [](std::string& b, std::uint64_t) { b[SectionAt(b, kIdentity) + 8] ^= 1; }, true},
    };
    const Fixture kinds = Kinds();
    const std::filesystem::path archive = dir_.write("crafted.tar", kinds.bytes);
    const std::string fresh = FreshAnswers(archive, kinds.probes);
    CachedAnswers(archive, kinds.probes);
    const std::filesystem::path indexFile = IndexFiles().front();
    const std::string good = ReadFile(indexFile);
    for (const Craft& craft : crafts) {
        SCOPED_TRACE(craft.what);
        // Each case starts from the good bytes, so the damage of one does not carry over into the
        // next.
        std::string bytes = good;
        craft.apply(bytes, kinds.bytes.size());
        if (craft.reseal) {
            Reseal(bytes);
        }
        WriteFile(indexFile, bytes);
        // Taken after the write and before the open, so a different file afterwards can only come
        // from the open.
        const auto crafted = IndexFile();
        EXPECT_EQ(CachedAnswers(archive, kinds.probes), fresh);
        EXPECT_NE(IndexFile(), crafted) << "the crafted file was kept";
        // The archive itself has not changed, so scanning it again must save exactly the same
        // bytes. This needs the saved form to hold nothing that differs from one save to the next,
        // such as a time of saving or unset padding.
        EXPECT_EQ(ReadFile(indexFile), good) << "the file saved in its place";
    }
}

// A large file's checksum runs beside the other checks; its verdict still
// decides. Every file is taken as large here.
TEST_F(SavedIndexTest, AChecksumTakenBesideTheChecksStillDecides)
{
    IndexCache::SetChecksumThreadBytes(0);
    const Fixture many = Many();
    const std::filesystem::path archive = dir_.write("many.tar", many.bytes);
    const std::string fresh = FreshAnswers(archive, many.probes);
    EXPECT_EQ(CachedAnswers(archive, many.probes), fresh);
    const std::filesystem::path indexFile = IndexFiles().front();
    const auto saved = IndexFile();
    EXPECT_EQ(CachedAnswers(archive, many.probes), fresh);
    EXPECT_EQ(IndexFile(), saved) << "the saved index was not used";
    // A unit of the long key changed keeps the keys in order: only the checksum tells.
    std::string bytes = ReadFile(indexFile);
    // The pattern is four units of 'n' in little-endian UTF-16, found in the long key. Its length
    // of 8 is given because the text would otherwise end at the first zero byte. 4000 bytes
    // further on is the low byte of a unit 2000 units later; with 'o' there the key still begins
    // with "deep/" and sorts before "dir0/".
    const std::size_t unit = bytes.find(std::string("n\0n\0n\0n\0", 8)) + 4000;
    bytes[unit] = 'o';
    WriteFile(indexFile, bytes);
    const auto damaged = IndexFile();
    EXPECT_EQ(CachedAnswers(archive, many.probes), fresh);
    EXPECT_NE(IndexFile(), damaged) << "the damaged file was used";
    EXPECT_EQ(ReadFile(indexFile).size(), bytes.size());
}

TEST_F(SavedIndexTest, AnUnusableFolderOnlyMeansNoSaving)
{
    const Fixture kinds = Kinds();
    const std::filesystem::path archive = dir_.write("plain.tar", kinds.bytes);
    const std::string fresh = FreshAnswers(archive, kinds.probes);
    // A folder below a file can never be made.
    const std::filesystem::path blocked = dir_.write("a-file", "x") / "cache";
    // Set after FreshAnswers, which leaves saving turned off; otherwise the blocked folder would
    // not be tried at all.
    MCTT_TarFile::SetIndexFolder(PathOf(blocked));
    MCTT_TarFile tar;
    ASSERT_EQ(tar.Open(PathOf(archive)), 0);
    EXPECT_EQ(Answers(tar, kinds.probes), fresh);
    EXPECT_FALSE(std::filesystem::exists(blocked));
}

#if !defined(_WIN32)
TEST_F(SavedIndexTest, MissingFoldersAreMadeForTheOwnerAlone)
{
    // Two levels are missing, so the one in between has to be made with the narrow permissions as
    // well.
    const std::filesystem::path nested = cache_ / "new" / "deeper";
    MCTT_TarFile::SetIndexFolder(PathOf(nested));
    MCTT_TarFile tar;
    ASSERT_EQ(tar.Open(PathOf(dir_.write("plain.tar", Kinds().bytes))), 0);
    for (const auto& folder : {cache_ / "new", nested}) {
        // The mask leaves out bits such as set-group-id, which a new folder may inherit. What
        // remains must be exactly 0700.
        EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all)
            << folder;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(nested), {}), 1);
}
#endif

TEST_F(SavedIndexTest, TheFolderKeepsToItsLimitDroppingTheLeastRecentlyUsed)
{
    const std::string bytes = Kinds().bytes;
    const auto openOnce = [](const std::filesystem::path& archive) {
        MCTT_TarFile tar;
        // ASSERT_EQ returns from the lambda alone, so the test itself goes on after a failed open.
        // It also needs a function that returns void.
        ASSERT_EQ(tar.Open(PathOf(archive)), 0);
    };
    const auto age = [this] {
        for (const auto& file : IndexFiles()) {
            // Moving the times back by 100 seconds makes the order of use clear without waiting
            // for the clock to advance.
            std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::seconds(100));
        }
    };
    const auto files = [this] {
        const auto found = IndexFiles();
        return std::set<std::filesystem::path>(found.begin(), found.end());
    };
    const std::filesystem::path first = dir_.write("first.tar", bytes);
    openOnce(first);
    const std::set<std::filesystem::path> ofFirst = files();
    const std::uint64_t oneIndex = std::filesystem::file_size(*ofFirst.begin());
    age();
    openOnce(dir_.write("second.tar", bytes));
    const std::set<std::filesystem::path> ofBoth = files();
    age();
    // A use makes the first's index the most recent, so the second's goes first.
    openOnce(first);
    // The three archives have the same bytes, so room for two indexes of the first one's size
    // means that one must go. By now the first's index was just used and the second's is about 100
    // seconds old, so saving the third drops the second's.
    IndexCache::SetLimit(2 * oneIndex);
    openOnce(dir_.write("third.tar", bytes));
    const std::set<std::filesystem::path> left = files();
    ASSERT_EQ(ofBoth.size(), 2u);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left.count(*ofFirst.begin()), 1u);
    for (const auto& file : ofBoth) {
        // For the first's index both counts are 1; for the second's both are 0.
        EXPECT_EQ(left.count(file), ofFirst.count(file)) << file;
    }
}

TEST(SavedIndexSwitch, NothingIsWrittenOrReadWithoutAFolder)
{
    TempDir dir;
    const std::filesystem::path archive = dir.write("plain.tar", Kinds().bytes);
    for (const char* value : {"", "off"}) {
        SCOPED_TRACE(value);
#if defined(_WIN32)
        _putenv_s("KESTREL_INDEX_CACHE", value);
#else
        setenv("KESTREL_INDEX_CACHE", value, 1);
#endif
        // Drops any folder set by a call, which would win over the variable.
        IndexCache::ResetFolder();
        MCTT_TarFile tar;
        ASSERT_EQ(tar.Open(PathOf(archive)), 0);
        // The one entry is the archive itself.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }
    const std::filesystem::path named = dir / "named";
#if defined(_WIN32)
    _putenv_s("KESTREL_INDEX_CACHE", named.string().c_str());
#else
    setenv("KESTREL_INDEX_CACHE", named.string().c_str(), 1);
#endif
    {
        MCTT_TarFile tar;
        ASSERT_EQ(tar.Open(PathOf(archive)), 0);
        // No reset came between naming the folder and this open, so the variable's new value must
        // take effect by itself. The folder did not exist before and has to be made as well.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(named), {}), 1);
    }
    // A call's empty path wins over the variable.
    std::filesystem::remove_all(named);
    MCTT_TarFile::SetIndexFolder(kestrel::path());
    {
        MCTT_TarFile tar;
        ASSERT_EQ(tar.Open(PathOf(archive)), 0);
        EXPECT_FALSE(std::filesystem::exists(named));
    }
    // The empty path set above would otherwise keep saving off for later tests in this process.
    IndexCache::ResetFolder();
}

}  // namespace

namespace {

kestrel::archive::SeekIndex GzipPoints()
{
    kestrel::archive::SeekIndex index;
    index.format = kestrel::archive::Compression::Gzip;
    index.points.push_back({});
    kestrel::archive::SeekPoint inside;
    inside.compressedOffset = 40000;
    inside.uncompressedOffset = 1 << 20;
    inside.bits = 3;
    // Five bytes are not a multiple of 8, so the saved form has to pad them and still give back a
    // window of exactly five.
    inside.window = {1, 2, 3, 4, 5};
    index.points.push_back(inside);
    kestrel::archive::SeekPoint member;
    member.compressedOffset = 90001;
    member.uncompressedOffset = 3 << 20;
    index.points.push_back(member);
    index.uncompressedSize = 5 << 20;
    // The damage lies between the last point, at 3 MiB, and the end, at 5 MiB, so the offsets are
    // in a possible order.
    index.damageOffset = 4 << 20;
    return index;
}

bool SamePoints(const kestrel::archive::SeekIndex& a, const kestrel::archive::SeekIndex& b)
{
    // The number of points is compared first, so the loop can use one index for both lists.
    if (a.format != b.format || a.uncompressedSize != b.uncompressedSize || a.damageOffset != b.damageOffset
        || a.points.size() != b.points.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.points.size(); ++i) {
        const auto& p = a.points[i];
        const auto& q = b.points[i];
        if (p.compressedOffset != q.compressedOffset || p.uncompressedOffset != q.uncompressedOffset
            || p.bits != q.bits || p.check != q.check || p.window != q.window) {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST(SavedSeekPoints, RoundTripThroughTheSavedFormAndRefuseWhatIsCutOrUnusable)
{
    const kestrel::archive::SeekIndex points = GzipPoints();
    const std::string bytes = kestrel::tar::EncodeSeekPoints(points);
    EXPECT_EQ(bytes.size() % 8, 0u);
    kestrel::archive::SeekIndex back;
    ASSERT_TRUE(kestrel::tar::DecodeSeekPoints(bytes, back));
    EXPECT_TRUE(SamePoints(back, points));

    kestrel::archive::SeekIndex unusable = points;
    // Now the point at 90001 comes before the one at 40000. Encoding takes the points as they are;
    // it is decoding that has to refuse them.
    std::swap(unusable.points[1], unusable.points[2]);
    const struct {
        const char* what;
        std::string bytes;
    } refused[] = {
        {"cut inside a window", bytes.substr(0, bytes.size() - 16)},
        {"a byte too many", bytes + std::string(8, '\0')},
        {"empty", ""},
        {"points out of order", kestrel::tar::EncodeSeekPoints(unusable)},
        {"a count beyond the bytes", [&bytes] {
             std::string more = bytes;
             // The word at 24 is the number of points: 1000 are claimed where the bytes hold
             // three.
             PutWord(more, 24, 1000);
             return more;
         }()},
        {"a window larger than the section", [&bytes] {
             std::string more = bytes;
             // The offset is 32 bytes ahead of the points, 24 for the first point and 16 into the
             // second, which is the one with a window. The 3 repeats that point's bits, and the
             // bit at 40 makes its window's size larger than the section.
             PutWord(more, 32 + 24 + 16, std::uint64_t{3} | (std::uint64_t{1} << 40));
             return more;
         }()},
    };
    for (const auto& c : refused) {
        kestrel::archive::SeekIndex out;
        EXPECT_FALSE(kestrel::tar::DecodeSeekPoints(c.bytes, out)) << c.what;
    }
}

// A compressed archive's cache entry: the identity is the compressed file's,
// the seek points come back with the index, and the tar stream's length is
// the saved one only while the points agree with it.
TEST(SavedSeekPoints, ACompressedArchivesIndexComesBackWithItsSeekPoints)
{
    TempDir dir;
    TempDir cache;
    const std::string tar = Kinds().bytes;
    // This is no gzip data, and it need not be: the test calls IndexCache directly, and the tar
    // stream is scanned from memory.
    const std::filesystem::path file = dir.write("pack.tar.gz", std::string(3000, 'z'));
    MCTT_TarFile::SetIndexFolder(PathOf(cache.path()));
    fl::filesystem::file_identity identity;
    ASSERT_TRUE(fl::filesystem::identify_file(PathOf(file), identity));
    const std::string compressed = ReadFile(file);
    const auto readAt = [&compressed](std::uint64_t offset, void* to, std::size_t size) {
        // Near the end fewer bytes are given than asked for: 512 from offset 2900 of 3000 give
        // 100. The offset must not be past the end, as the subtraction is unsigned.
        const std::size_t got = std::min<std::size_t>(size, compressed.size() - static_cast<std::size_t>(offset));
        std::memcpy(to, compressed.data() + offset, got);
        return got;
    };
    const kestrel::testing::MemoryBytes bytes(tar);
    const std::unique_ptr<kestrel::archive::ByteCursor> cursor = bytes.NewCursor();
    kestrel::tar::ArchiveIndex scanned;
    {
        // The reader and the scanner end with this block, while the index built from them is used
        // to the end of the test.
        kestrel::tar::ScanReader reader(bytes, *cursor);
        kestrel::tar::TarScanner scanner(reader);
        scanned.Build(scanner);
    }
    kestrel::archive::SeekIndex points = GzipPoints();
    points.uncompressedSize = tar.size();
    points.damageOffset = kestrel::archive::SeekIndex::kNoDamage;
    // The points at 1 MiB and 3 MiB lie far beyond this small archive, so only the one at the
    // start is kept. With the size set to the stream's, the points now agree with the length given
    // to Store.
    points.points.resize(1);
    const IndexCache writer(PathOf(file), identity, compressed.size(), readAt);
    writer.Store(scanned, identity, points, tar.size());

    // A second cache object, so that what it loads has to come from the saved file.
    const IndexCache reader(PathOf(file), identity, compressed.size(), readAt);
    kestrel::tar::ArchiveIndex loaded;
    kestrel::archive::SeekIndex back;
    ASSERT_TRUE(reader.Load(loaded, &back));
    EXPECT_TRUE(SamePoints(back, points));
    EXPECT_EQ(loaded.ScanEnd().offset, scanned.ScanEnd().offset);
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    EXPECT_TRUE(loaded.FindMember(u"z", &start, &end));
    // The end is one past the last byte, so the difference is the 1500 bytes that Kinds gives "z".
    EXPECT_EQ(end - start, 1500u);

    // Points whose decompressed size is not the saved stream's length. The
    // index lets go of its file first: Windows replaces no file mapped.
    loaded.Clear();
    points.uncompressedSize = tar.size() + 512;
    // The length given here is still the true one, 512 less than the points claim. It is this
    // disagreement that Load has to notice.
    writer.Store(scanned, identity, points, tar.size());
    EXPECT_FALSE(reader.Load(loaded, &back));
    // This test has no fixture to put the folder setting back for it.
    IndexCache::ResetFolder();
}
