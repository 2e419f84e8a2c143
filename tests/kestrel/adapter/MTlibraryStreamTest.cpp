/*
 * Uses the adapter as a caller would, over plain files, gzip files, archive members and damaged
 * gzip data. Results are 0 or -1 here, and the status keeps the last one. A reader goes on until a
 * read delivers 0 bytes or eom is true, and rewind starts the same source again. Copies of an
 * adapter share one stream and its position, so their reads continue one another.
 */
#include <kestrel/adapter/MTlibraryStream.hpp>

#include "../streams/StreamTestSupport.hpp"
#include "TempDir.hpp"

#include <gtest/gtest.h>

#include <string>

using kestrel::testing::pathOf;
using kestrel::testing::TempDir;
using kestrel::testing::writeGzip;

namespace {

// The length reported while nothing is open, which keeps it apart from an empty file's 0.
constexpr uint64_t kAllOnes = ~uint64_t{0};

// Reads until a successful read delivers nothing, so it suits undamaged sources only: a failing
// read fails the test.
std::string readWhole(MTlibraryStream& s)
{
    std::string all;
    // Small and odd, so that a text takes several reads: 23 bytes come as 7, 7, 7 and 2 when each
    // read fills the buffer, and then 0.
    char buffer[7];
    for (;;) {
        // Not 0, so a read that forgets to set the count is not taken for the end.
        uint64_t got = 99;
        EXPECT_EQ(s.read(buffer, sizeof buffer, got), 0);
        if (got == 0) {
            break;
        }
        all.append(buffer, got);
    }
    return all;
}

TEST(LibraryStream, NewAdapterIsClosed)
{
    MTlibraryStream s;
    EXPECT_EQ(s.status(), 0);
    EXPECT_TRUE(s.eom());
    EXPECT_EQ(s.length(), kAllOnes);
    EXPECT_EQ(s.close(), 0);
    uint64_t got = 5;
    char c;
    EXPECT_EQ(s.read(&c, 1, got), 0);
    EXPECT_EQ(got, 0u);
}

TEST(LibraryStream, ReadsPlainAndGzipFiles)
{
    TempDir dir;
    const std::string content = "library text\nsecond line\n";
    dir.write("plain.m", content);
    writeGzip(dir / "packed.m.gz", content);
    for (const char* name : {"plain.m", "packed.m.gz"}) {
        MTlibraryStream s;
        ASSERT_EQ(s.open(pathOf(dir / name)), 0) << name;
        // For the gzip file too this is the length of the decompressed text, not of the file.
        EXPECT_EQ(s.length(), content.size());
        EXPECT_EQ(readWhole(s), content);
        EXPECT_TRUE(s.eom());
        EXPECT_EQ(s.rewind(), 0);
        EXPECT_EQ(readWhole(s), content);
        EXPECT_EQ(s.close(), 0);
        // Closing a closed adapter succeeds.
        EXPECT_EQ(s.close(), 0);
    }
}

TEST(LibraryStream, MissingFileAndFolderFail)
{
    TempDir dir;
    MTlibraryStream s;
    EXPECT_EQ(s.open(pathOf(dir / "missing")), -1);
    EXPECT_EQ(s.status(), -1);
    EXPECT_EQ(s.open(pathOf(dir.path())), -1);
    // After a failed open eom is true, so a loop that reads until eom ends at once.
    EXPECT_TRUE(s.eom());
}

TEST(LibraryStream, WriteAndCopyAreRefusedFlushSucceeds)
{
    TempDir dir;
    MTlibraryStream s;
    ASSERT_EQ(s.open(pathOf(dir.write("f", "abc"))), 0);
    uint64_t written = 42;
    EXPECT_EQ(s.write("xyz", 3, written), -1);
    EXPECT_EQ(written, 42u);
    EXPECT_EQ(s.flush(), 0);
    MTlibraryStream other;
    EXPECT_EQ(s.copy(&other), -1);
    EXPECT_EQ(s.status(), -1);
    EXPECT_EQ(s.set_size(1), -1);
    uint64_t got = 0;
    char buffer[4];
    // The refusals above left the status at -1, yet the next read succeeds: a refusal does not
    // block the stream.
    EXPECT_EQ(s.read(buffer, 0, got), 0);
    EXPECT_EQ(got, 0u);
}

// An adapter whose status setter records every status it is given.
class RecordingStream : public MTlibraryStream {
public:
    std::vector<int32_t> seen;

protected:
    // Declaring this hides the base's status() without arguments for a RecordingStream, so the
    // test reads `seen` instead. The call to the base keeps the status stored as usual.
    int32_t status(int32_t value) override
    {
        seen.push_back(value);
        return MTlibraryStream::status(value);
    }
};

TEST(LibraryStream, EveryStatusGoesThroughTheVirtualSetter)
{
    TempDir dir;
    RecordingStream s;
    s.open(pathOf(dir / "missing"));
    s.flush();
    uint64_t n = 0;
    s.write("x", 1, n);
    s.rewind();
    s.close();
    // One entry per call, in order: the failed open, flush, the refused write, rewind and close.
    // The last two succeed with nothing open.
    EXPECT_EQ(s.seen, (std::vector<int32_t>{-1, 0, -1, 0, 0}));
}

TEST(LibraryStream, CopiesShareTheStreamWhichTheLastOneCloses)
{
    TempDir dir;
    const auto file = dir.write("shared", "0123456789");
    // On the heap, so that it can be destroyed while its copies still read.
    MTlibraryStream* original = new MTlibraryStream();
    ASSERT_EQ(original->open(pathOf(file)), 0);
    MTlibraryStream copy(*original);
    MTlibraryStream assigned;
    assigned = *original;
    delete original;
    char buffer[4] = {};
    uint64_t got = 0;
    EXPECT_EQ(copy.read(buffer, 3, got), 0);
    EXPECT_EQ(std::string(buffer, got), "012");
    EXPECT_EQ(assigned.read(buffer, 3, got), 0);
    EXPECT_EQ(std::string(buffer, got), "345");  // one stream, one position
    // Assigning a fresh adapter gives up this share of the stream; the remaining copy must still
    // read on, from byte 6.
    assigned = MTlibraryStream();
    EXPECT_EQ(copy.read(buffer, 3, got), 0);
    EXPECT_EQ(std::string(buffer, got), "678");
}

}  // namespace

#include "../locate/ArchiveFixture.hpp"

namespace {

TEST(LibraryStream, ReadsAnArchiveMemberToItsEndAndRewinds)
{
    kestrel::testing::ArchiveFixture fx;
    MTlibraryStream s;
    // A backslash inside the member's path is accepted as a separator.
    ASSERT_EQ(s.open(fx.address("docs\\readme.txt")), 0);
    EXPECT_EQ(s.length(), 23u);
    EXPECT_FALSE(s.eom());
    char buffer[10] = {};
    uint64_t got = 0;
    EXPECT_EQ(s.read(buffer, 5, got), 0);
    EXPECT_EQ(std::string(buffer, got), "first");
    // Rewinds from the middle, 5 bytes in, to the member's own first byte and not to that of the
    // archive.
    EXPECT_EQ(s.rewind(), 0);
    EXPECT_EQ(readWhole(s), "first line\nsecond line\n");
    EXPECT_TRUE(s.eom());
    EXPECT_EQ(s.close(), 0);
    EXPECT_EQ(s.close(), 0);
    EXPECT_EQ(s.open(fx.address("docs/missing")), -1);
}

// A member of a gzip-compressed copy of the archive, by its .tar.gz# address;
// a plain file whose whole name looks like such an address opens as itself.
TEST(LibraryStream, ReadsAMemberOfACompressedArchive)
{
    kestrel::testing::ArchiveFixture fx;
    const std::string packed = fx.archive + ".gz";
    writeGzip(packed, kestrel::testing::readFile(fx.archive));
    MTlibraryStream s;
    ASSERT_EQ(s.open(pathOf(packed + "#\\docs\\readme.txt")), 0);
    EXPECT_EQ(s.length(), 23u);
    EXPECT_EQ(readWhole(s), "first line\nsecond line\n");
    EXPECT_EQ(s.close(), 0);
    EXPECT_EQ(s.open(pathOf(packed + "#docs/missing")), -1);

    const std::filesystem::path lookalike = fx.dir.write("notes.tar.gz#top.txt", "a plain file");
    ASSERT_EQ(s.open(pathOf(lookalike.string())), 0);
    EXPECT_EQ(readWhole(s), "a plain file");
    EXPECT_EQ(s.close(), 0);
}

}  // namespace

#include "../streams/GzipFixtures.hpp"

namespace {

// A caller that reads until eom: every gzip file ends, a damaged one with a
// failing read, after the bytes raw inflate gives before the damage.
TEST(LibraryStream, DamagedGzipEndsWithAFailingRead)
{
    constexpr unsigned kChunk = 1024;
    TempDir dir;
    for (const kestrel::testing::GzipCase& c : kestrel::testing::gzipCases(dir)) {
        SCOPED_TRACE(c.name);
        const auto file = kestrel::testing::writeGzipCase(dir, c, "case.m.gz");
        // The reference reading of the same file, against which the adapter's bytes are held.
        const kestrel::testing::ZlibReading expected = kestrel::testing::inflateRead(file);
        MTlibraryStream s;
        ASSERT_EQ(s.open(pathOf(file)), 0);
        std::string all;
        int32_t last = 0;
        char buffer[kChunk];
        // The limit keeps an adapter that never reports eom from hanging the test: a text of 10240
        // bytes allows 26 reads, and the eom check after the loop then fails.
        for (std::size_t i = 0; i < c.text.size() / kChunk + 16 && !s.eom(); ++i) {
            uint64_t got = 0;
            last = s.read(buffer, sizeof buffer, got);
            // Appended before the result is looked at, because a failing read may still deliver
            // the bytes that precede the damage.
            all.append(buffer, got);
        }
        EXPECT_TRUE(s.eom());
        EXPECT_EQ(last, c.damaged ? -1 : 0);
        EXPECT_EQ(s.status(), last);
        // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not the whole
        // contents.
        EXPECT_TRUE(all == expected.bytes) << all.size() << " bytes, zlib gives " << expected.bytes.size();
        uint64_t got = 7;
        EXPECT_EQ(s.read(buffer, sizeof buffer, got), last);  // every later read says so again
        EXPECT_EQ(got, 0u);
        // Rewinding clears the failure: the first bytes can be read again even from a damaged
        // file.
        EXPECT_EQ(s.rewind(), 0);
        EXPECT_FALSE(s.eom());
        EXPECT_EQ(s.read(buffer, 10, got), 0);
        // substr stops at the end of the text, so a case with fewer than 10 readable bytes
        // compares correctly too.
        EXPECT_EQ(std::string(buffer, got), expected.bytes.substr(0, 10));
        EXPECT_EQ(s.close(), 0);
    }
}

}  // namespace
