/*
 * Reads and lists members of a small tar archive through MCTT_iostream, and checks the table that
 * shares open archives between streams. Streams reach an archive through the MCLT_TarFileCache
 * instance, so the tests ask that same table for the archive object to see its open count and last
 * error. The table outlives a single test, which is why its size is compared with a count taken
 * beforehand. Each test writes its own archive through ArchiveFixture.
 */
#include <kestrel/archive/MCTT_TarFile.hpp>
#include <kestrel/locate/MCLT_TarFileCache.hpp>
#include <kestrel/streams/MCTT_iostream.hpp>

#include "ArchiveFixture.hpp"

#include <gtest/gtest.h>

using kestrel::testing::ArchiveFixture;
using kestrel::testing::pathOf;
using kestrel::testing::readAllLines;

namespace {

TEST(MemberStream, OpensReadsAndClosesAMember)
{
    ArchiveFixture fx;
    MCTT_iostream s;
    s.SetMode("kept");
    // The backslash has to match the member that tar stored as docs/readme.txt.
    ASSERT_EQ(s.io_fopen(fx.address("docs\\readme.txt"), "rb"), 1);
    EXPECT_EQ(s.GetType(), MCTT_TYPE_LIBFILE);
    EXPECT_TRUE(s.io_isopen());
    EXPECT_STREQ(s.GetMode(), "kept");  // a member open does not store the mode
    // 11 bytes for "first line\n" and 12 for "second line\n".
    EXPECT_EQ(s.io_flength(), 23);
    EXPECT_EQ(s.io_fgets(), u"first line\n");
    EXPECT_EQ(s.io_fgets(), u"second line\n");
    EXPECT_EQ(s.io_fgets(), u"");
    EXPECT_TRUE(s.io_feof());
    // A member is read-only: flushing reports -1 and writing stores no items, yet the stream still
    // closes normally.
    EXPECT_EQ(s.io_fflush(), -1);
    EXPECT_EQ(s.io_fwrite("x", 1, 1), 0u);
    EXPECT_EQ(s.io_fclose(), 0);
    EXPECT_EQ(s.GetType(), MCTT_TYPE_NONE);
    EXPECT_FALSE(s.io_isopen());
}

TEST(MemberStream, ByteReadsEndAndRewind)
{
    ArchiveFixture fx;
    MCTT_iostream s;
    ASSERT_EQ(s.io_fopen(fx.address("top.txt"), "rb"), 1);
    char buffer[16] = {};
    EXPECT_EQ(s.io_fread(buffer, 4, 5), 2u);  // 10 bytes: two whole items of 4
    EXPECT_FALSE(s.io_feof());
    // The first read took 8 bytes and must not swallow the incomplete third item, so bytes 8 and 9
    // are still there.
    EXPECT_EQ(s.io_fread(buffer, 1, 16), 2u);
    EXPECT_TRUE(s.io_feof());  // a member knows its end without a failed read
    s.io_rewind();
    EXPECT_EQ(s.io_fgetc(), '0');
    s.io_fclose();
}

TEST(MemberStream, EmptyMemberIsAtItsEndAtOnceAndRefusesTheRewindSeek)
{
    ArchiveFixture fx;
    MCTT_iostream s;
    ASSERT_EQ(s.io_fopen(fx.address("empty.txt"), "rb"), 1);
    EXPECT_TRUE(s.io_feof());
    EXPECT_EQ(s.io_flength(), 0);
    // With no byte to go back to, the stream must stay at its end, and the next read gives -1.
    s.io_rewind();
    EXPECT_EQ(s.io_fgetc(), -1);
    s.io_fclose();
}

TEST(MemberStream, TwoStreamsShareOneArchiveAndKeepTheirPlaces)
{
    ArchiveFixture fx;
    MCTT_iostream a;
    MCTT_iostream b;
    ASSERT_EQ(a.io_fopen(fx.address("top.txt"), "rb"), 1);
    ASSERT_EQ(b.io_fopen(fx.address("top.txt"), "rb"), 1);
    EXPECT_EQ(a == b, 0);  // one archive, two descriptors
    char x[3] = {};
    char y[3] = {};
    // The reads alternate: a takes 012, b takes 01, then a takes 345 and b takes 23. With one
    // shared position, a's second read would start at 5 instead of 3.
    a.io_fread(x, 1, 3);
    b.io_fread(y, 1, 2);
    a.io_fread(x, 1, 3);
    b.io_fread(y, 1, 2);
    EXPECT_EQ(std::string(x, 3), "345");
    EXPECT_EQ(std::string(y, 2), "23");
    const kestrel::path archive = pathOf(fx.archive);
    MCTT_TarFile* shared = MCLT_TarFileCache::instance().GetTarFile(archive);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->NumFilesOpen(), 2);
    a.io_fclose();
    b.io_fclose();
    EXPECT_EQ(shared->NumFilesOpen(), 0);
}

TEST(MemberStream, MissingMemberAndWritingModesFailWithTheArchivesReason)
{
    ArchiveFixture fx;
    MCTT_iostream s;
    EXPECT_EQ(s.io_fopen(fx.address("docs/none.txt"), "rb"), 0);
    EXPECT_EQ(s.GetType(), MCTT_TYPE_NONE);
    // The failed open left the stream without a type, so the reason is read from the archive
    // object, which stays in the table.
    MCTT_TarFile* archive = MCLT_TarFileCache::instance().GetTarFile(pathOf(fx.archive));
    ASSERT_NE(archive, nullptr);
    EXPECT_STREQ(archive->GetLastError(), "library file not found in tar archive.");
    // top.txt exists, so only the mode can make these opens fail, and the message must replace the
    // earlier "not found" one.
    for (const char* mode : {"w", "a", "wb"}) {
        EXPECT_EQ(s.io_fopen(fx.address("top.txt"), mode), 0) << mode;
        EXPECT_STREQ(archive->GetLastError(), "Cannot write into tar archive.");
    }
}

TEST(MemberStream, MissingArchiveFailsAndIsNotStored)
{
    ArchiveFixture fx;
    MCTT_iostream s;
    // Taken before the failed open; the fixture's own path is not looked up in this test, so only
    // the missing path can change the count.
    const int32_t before = MCLT_TarFileCache::instance().count();
    const std::string missing = (fx.dir / "missing.tar").string();
    EXPECT_EQ(s.io_fopen(pathOf(missing + "#top.txt"), "rb"), 0);
    EXPECT_EQ(MCLT_TarFileCache::instance().count(), before);
    EXPECT_FALSE(s.io_isopen());
    // Created afterwards, the same path now opens: the failure left no trace.
    ASSERT_EQ(std::rename(fx.archive.c_str(), missing.c_str()), 0);
    EXPECT_EQ(s.io_fopen(pathOf(missing + "#top.txt"), "rb"), 1);
    EXPECT_EQ(MCLT_TarFileCache::instance().count(), before + 1);
    s.io_fclose();
}

TEST(MemberStream, ReopeningAMemberStreamReleasesItsDescriptor)
{
    ArchiveFixture fx;
    MCTT_iostream s;
    ASSERT_EQ(s.io_fopen(fx.address("top.txt"), "rb"), 1);
    MCTT_TarFile* archive = MCLT_TarFileCache::instance().GetTarFile(pathOf(fx.archive));
    // No close between the opens: each must give back the descriptor before it, or the count below
    // would be 101 instead of 1.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(s.io_fopen(fx.address("top.txt"), "rb"), 1);
    }
    EXPECT_EQ(archive->NumFilesOpen(), 1);
    s.io_fclose();
    EXPECT_EQ(archive->NumFilesOpen(), 0);
}

TEST(ArchiveTable, DifferentlyWrittenPathsGetTheirOwnArchive)
{
    ArchiveFixture fx;
    const std::string viaDot = (fx.dir / "." / "pack.tar").string();
    MCTT_TarFile* a = MCLT_TarFileCache::instance().GetTarFile(pathOf(fx.archive));
    MCTT_TarFile* b = MCLT_TarFileCache::instance().GetTarFile(pathOf(viaDot));
    MCTT_TarFile* again = MCLT_TarFileCache::instance().GetTarFile(pathOf(fx.archive));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The table tells archives apart by the text of the path, not by the file: "/./pack.tar" names
    // the same file but gets a second object.
    EXPECT_NE(a, b);
    EXPECT_EQ(a, again);
}

TEST(ArchiveTable, GrowsPastItsFirstCapacityKeepingEarlierArchives)
{
    ArchiveFixture fx;
    MCLT_TarFileCache& table = MCLT_TarFileCache::instance();
    const int32_t start = table.count();
    EXPECT_EQ(table.capacity() % MCLT_TarFileCache::kCapacityStep, 0);
    std::vector<MCTT_TarFile*> archives;
    // 257 distinct texts naming the same file.
    std::string prefix = fx.dir.path().string();
    // The bound is inclusive, so one path more than a full step is added. Even a table that was
    // empty at the start has to grow, which gives the minimum of two steps checked below.
    for (int i = 0; i <= MCLT_TarFileCache::kCapacityStep; ++i) {
        prefix += "/.";
        archives.push_back(table.GetTarFile(pathOf(prefix + "/pack.tar")));
        ASSERT_NE(archives.back(), nullptr) << i;
    }
    EXPECT_EQ(table.count(), start + MCLT_TarFileCache::kCapacityStep + 1);
    EXPECT_GE(table.capacity(), 2 * MCLT_TarFileCache::kCapacityStep);
    prefix = fx.dir.path().string();
    for (int i = 0; i <= MCLT_TarFileCache::kCapacityStep; ++i) {
        prefix += "/.";
        // The same texts must return the same pointers after growth, because streams may still
        // hold archives handed out earlier.
        EXPECT_EQ(table.GetTarFile(pathOf(prefix + "/pack.tar")), archives[static_cast<std::size_t>(i)]);
    }
    MCTT_iostream s;
    ASSERT_EQ(s.io_fopen(pathOf(fx.dir.path().string() + "/./pack.tar#top.txt"), "rb"), 1);
    EXPECT_EQ(readAllLines(s), u"0123456789");
    s.io_fclose();
}

TEST(ArchiveListing, ReplacesTheSetWithTheFolderInsideTheArchive)
{
    ArchiveFixture fx;
    MCTT_iostream s;
    std::set<kestrel::ustring> names{u"stale"};
    // Only direct children count: guide appears as a name, while intro.txt inside it does not.
    EXPECT_EQ(s.io_listDir(fx.address("docs"), names), 2);
    EXPECT_EQ(names, (std::set<kestrel::ustring>{u"guide", u"readme.txt"}));
    EXPECT_EQ(s.io_listDir(fx.address("docs\\guide\\"), names), 1);
    EXPECT_EQ(names, std::set<kestrel::ustring>{u"intro.txt"});
    // The set still holds intro.txt from the call before, so a failed listing must empty it as
    // well as return -1.
    EXPECT_EQ(s.io_listDir(fx.address("nothing"), names), -1);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(s.io_listDir(pathOf((fx.dir / "missing.tar").string() + "#docs"), names), -1);
}

TEST(ArchiveListing, EmptyFolderListsTheArchiveTopLevel)
{
    ArchiveFixture fx;
    MCTT_iostream s;
    const std::set<kestrel::ustring> top{u"docs", u"empty.txt", u"top.txt"};
    // Four spellings of the top level; docs is listed once although several entries lie under it.
    for (const char* folder : {"", ".", "/", "\\"}) {
        std::set<kestrel::ustring> names{u"stale"};
        EXPECT_EQ(s.io_listDir(fx.address(folder), names), 3) << folder;
        EXPECT_EQ(names, top);
    }
}

TEST(ArchiveListing, ListingOnAReadingStreamLeavesItReading)
{
    ArchiveFixture fx;
    kestrel::testing::TempDir other;
    other.write("src/x.txt", "other archive\n");
    ASSERT_EQ(kestrel::testing::runTool("tar -C " + kestrel::testing::shellQuote((other / "src").string()) + " -cf " +
                                            kestrel::testing::shellQuote((other / "other.tar").string()) + " x.txt",
                                        {other / "other.tar"}),
              0);
    MCTT_iostream s;
    ASSERT_EQ(s.io_fopen(fx.address("docs/readme.txt"), "rb"), 1);
    std::set<kestrel::ustring> names;
    // Nothing after the "#" asks for the top level of the other archive, while s is still open on
    // a member of the first.
    EXPECT_EQ(s.io_listDir(pathOf((other / "other.tar").string() + "#"), names), 1);
    EXPECT_EQ(names, std::set<kestrel::ustring>{u"x.txt"});
    EXPECT_EQ(s.io_fgets(), u"first line\n");

    // The same check for a stream reading a plain file, which has no archive of its own.
    MCTT_iostream plain;
    ASSERT_EQ(plain.io_fopen(pathOf(fx.dir.write("plain.txt", "plain\n")), "rb"), 1);
    EXPECT_EQ(plain.io_listDir(fx.address("docs"), names), 2);
    EXPECT_EQ(plain.io_fgets(), u"plain\n");
    s.io_fclose();
    plain.io_fclose();
}

}  // namespace

#include <thread>

namespace {

TEST(ArchiveTable, ThreadsOpeningArchivesAtOnceGetOneArchivePerPath)
{
    ArchiveFixture fx;
    constexpr int kThreads = 8;
    constexpr int kPaths = 40;
    std::vector<std::string> paths;
    std::string prefix = fx.dir.path().string();
    for (int i = 0; i < kPaths; ++i) {
        prefix += "/.";
        paths.push_back(prefix + "/pack.tar");
    }
    // Each thread walks the same 40 new paths in the same order, so they compete to create the
    // same entries. The count must rise by 40, not by 8 times 40.
    const int32_t before = MCLT_TarFileCache::instance().count();
    std::vector<std::vector<MCTT_TarFile*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (const auto& p : paths) {
                // seen has its full size before the threads start and each thread appends only to
                // its own inner vector, so no lock is needed; the main thread reads them after the
                // joins.
                seen[t].push_back(MCLT_TarFileCache::instance().GetTarFile(pathOf(p)));
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(MCLT_TarFileCache::instance().count(), before + kPaths);
    for (int t = 1; t < kThreads; ++t) {
        // Equal vectors mean that every thread got the same object for the same path.
        EXPECT_EQ(seen[t], seen[0]);
    }
}

}  // namespace

namespace {

// A stream that still holds a descriptor under another kind lists another
// archive without taking that archive as its own, so reopening it releases the
// descriptor of the right archive and leaves the other archive's readers alone.
TEST(ArchiveListing, HeldDescriptorKeepsItsArchiveThroughAListing)
{
    ArchiveFixture a;
    ArchiveFixture b;
    MCTT_iostream s;
    MCTT_iostream t;
    ASSERT_EQ(s.io_fopen(a.address("top.txt"), "rb"), 1);
    ASSERT_EQ(t.io_fopen(b.address("top.txt"), "rb"), 1);
    // Changes the kind of s without closing it, so its descriptor in archive a stays held until
    // the reopening below.
    s.SetString(u"text now");
    std::set<kestrel::ustring> names;
    EXPECT_EQ(s.io_listDir(b.address("docs"), names), 2);
    ASSERT_EQ(s.io_fopen(pathOf(a.dir.write("plain.txt", "x")), "rb"), 1);
    char buffer[16] = {};
    // All 10 bytes of top.txt arrive, so t's descriptor in b survived the reopening of s.
    EXPECT_EQ(t.io_fread(buffer, 1, 16), 10u);
    // Checked before s is closed: the reopening itself must have released the descriptor in a.
    EXPECT_EQ(MCLT_TarFileCache::instance().GetTarFile(pathOf(a.archive))->NumFilesOpen(), 0);
    s.io_fclose();
    t.io_fclose();
}

}  // namespace
