/*
 * Opens files by path through io_fopen and checks the result the stream reports, its type and
 * mode, and the text that then passes through it. Each test builds its files in its own TempDir,
 * and a return of 1 means opened, 0 not opened. The cases cover plain files, names ending in .gz,
 * failed opens, reopening a stream that already holds a file, and addresses with a "#". The
 * descriptor count is taken before and after reopening to show that nothing stays open.
 */
#include <kestrel/streams/MCTT_iostream.hpp>

#include "../streams/GzipFixtures.hpp"
#include "../streams/StreamTestSupport.hpp"
#include "Descriptors.hpp"
#include "TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdio>

using kestrel::testing::pathOf;
using kestrel::testing::readAllLines;
using kestrel::testing::run;
using kestrel::testing::shellQuote;
using kestrel::testing::TempDir;
using kestrel::testing::writeGzip;

namespace {

// Counts the open file descriptors of this process.
int openDescriptors()
{
    int count = 0;
    // Descriptors from 1024 up go uncounted. Callers compare two counts, so only the difference
    // matters.
    for (int fd = 0; fd < 1024; ++fd) {
        if (kestrel::testing::isOpenDescriptor(fd)) {
            ++count;
        }
    }
    return count;
}

TEST(OpenByPath, PlainFileWithModeR)
{
    TempDir dir;
    MCTT_iostream s;
    ASSERT_EQ(s.io_fopen(pathOf(dir.write("notes.txt", "one\ntwo\n")), "r"), 1);
    EXPECT_EQ(s.GetType(), MCTT_TYPE_FILE);
    EXPECT_NE(static_cast<FILE*>(s), nullptr);
    EXPECT_STREQ(s.GetMode(), "r");
    EXPECT_EQ(readAllLines(s), u"one\ntwo\n");
    EXPECT_EQ(s.io_fclose(), 0);
}

TEST(OpenByPath, ModeRbKeepsCarriageReturns)
{
    TempDir dir;
    MCTT_iostream s;
    ASSERT_EQ(s.io_fopen(pathOf(dir.write("crlf.txt", "one\r\ntwo\r\n")), "rb"), 1);
    EXPECT_EQ(s.io_fgets(), u"one\r\n");
    EXPECT_EQ(s.io_fgets(), u"two\r\n");
    EXPECT_EQ(s.io_fclose(), 0);
}

TEST(OpenByPath, GzipFileIsReadDecompressed)
{
    TempDir dir;
    writeGzip(dir / "notes.txt.gz", "compressed line\n");
    MCTT_iostream s;
    ASSERT_EQ(s.io_fopen(pathOf(dir / "notes.txt.gz"), "rb"), 1);
    EXPECT_EQ(s.GetType(), MCTT_TYPE_FILE);
    EXPECT_NE(static_cast<FILE*>(s), nullptr);  // the C file is kept beside the gzip handle
    EXPECT_EQ(readAllLines(s), u"compressed line\n");
    // The length is that of the decompressed text: 15 characters and the newline.
    EXPECT_EQ(s.io_flength(), 16);
    EXPECT_EQ(s.io_fclose(), 0);
}

TEST(OpenByPath, GzipFileWrittenWithWbIsReadableByGzip)
{
    TempDir dir;
    MCTT_iostream s;
    ASSERT_EQ(s.io_fopen(pathOf(dir / "out.txt.gz"), "wb"), 1);
    EXPECT_GE(s.io_fputs(kestrel::ustring(u"written through zlib\n")), 0);
    EXPECT_EQ(s.io_fclose(), 0);
    // A gzip file is complete only with its trailer, so it is decompressed after the close.
    EXPECT_EQ(kestrel::testing::gzipDecompressed(dir / "out.txt.gz"), "written through zlib\n");
}

TEST(OpenByPath, UpperCaseGzIsAPlainFile)
{
    TempDir dir;
    writeGzip(dir / "NOTES.GZ", "x");
    MCTT_iostream s;
    ASSERT_EQ(s.io_fopen(pathOf(dir / "NOTES.GZ"), "rb"), 1);
    char magic[2] = {};
    // The content is the single byte x, so a decompressing read could give one byte at most; two
    // bytes show that the file is read raw.
    EXPECT_EQ(s.io_fread(magic, 1, 2), 2u);
    EXPECT_EQ(static_cast<unsigned char>(magic[0]), 0x1F);  // the raw gzip header
    s.io_fclose();
}

TEST(OpenByPath, FolderAndMissingFileFail)
{
    TempDir dir;
    MCTT_iostream folder;
    // On Linux fopen itself accepts a folder for reading, so a C file alone does not prove a
    // usable open. Type and mode are set even though the open fails.
    EXPECT_EQ(folder.io_fopen(pathOf(dir.path()), "rb"), 0);
    EXPECT_EQ(folder.GetType(), MCTT_TYPE_FILE);
    EXPECT_STREQ(folder.GetMode(), "rb");
    EXPECT_FALSE(folder.io_isopen());

    MCTT_iostream missing;
    EXPECT_EQ(missing.io_fopen(pathOf(dir / "missing"), "r"), 0);
    EXPECT_EQ(missing.GetType(), MCTT_TYPE_FILE);
    EXPECT_FALSE(missing.io_isopen());

    MCTT_iostream missingGz;
    EXPECT_EQ(missingGz.io_fopen(pathOf(dir / "missing.gz"), "rb"), 0);
    EXPECT_FALSE(missingGz.io_isopen());
}

TEST(OpenByPath, ReopeningClosesWhatTheStreamHeld)
{
    TempDir dir;
    dir.write("a.txt", "a");
    writeGzip(dir / "b.gz", "b");
    const int before = openDescriptors();
    MCTT_iostream s;
    // Plain and gzip opens alternate, so each kind has to release the other. Without that, the 40
    // opens would hold at least 40 descriptors.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(s.io_fopen(pathOf(dir / "a.txt"), "rb"), 1);
        ASSERT_EQ(s.io_fopen(pathOf(dir / "b.gz"), "rb"), 1);
    }
    EXPECT_EQ(openDescriptors(), before + 1);  // the last gzip file, which the stream inflates itself
    EXPECT_EQ(s.io_fclose(), 0);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(OpenByPath, ReopeningKeepsStandardOutputOpen)
{
    TempDir dir;
    // The stream is handed stdout, which the process goes on using, so reopening must let go of it
    // without closing it.
    MCTT_iostream s(stdout, "");
    ASSERT_EQ(s.io_fopen(pathOf(dir.write("a.txt", "a")), "rb"), 1);
    EXPECT_TRUE(kestrel::testing::isOpenDescriptor(::fileno(stdout)));
    s.io_fclose();
}

TEST(OpenByPath, AddressIsNeverOpenedAsAPlainFile)
{
    TempDir dir;
    // A file of exactly this name exists, so falling back to a plain open would succeed and fail
    // the test.
    dir.write("odd.tar#name", "plain content");
    MCTT_iostream s;
    EXPECT_EQ(s.io_fopen(pathOf(dir / "odd.tar#name"), "rb"), 0);
    EXPECT_NE(s.GetType(), MCTT_TYPE_FILE);
}

}  // namespace

#if !defined(_WIN32)
#include <sys/stat.h>

namespace {

// FIFOs are POSIX files.
TEST(OpenByPath, ArchiveThatIsAFifoFailsAtOnce)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.tar").c_str(), 0600), 0);
    MCTT_iostream s;
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
    EXPECT_EQ(s.io_fopen(pathOf((dir / "pipe.tar").string() + "#member"), "rb"), 0);
    EXPECT_FALSE(s.io_isopen());
}

}  // namespace
#endif
