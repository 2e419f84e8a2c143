#include <kestrel/streams/MCTT_iostream.hpp>

#include "../archive/TarBuilder.hpp"
#include "GzipFixtures.hpp"
#include "StreamTestSupport.hpp"
#include "TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

using kestrel::testing::GzipCase;
using kestrel::testing::gzipCases;
using kestrel::testing::gzipTestPasses;
using kestrel::testing::pathOf;
using kestrel::testing::TempDir;
using kestrel::testing::writeGzipCase;
using kestrel::testing::inflateRead;
using kestrel::testing::zlibRead;

namespace {

constexpr unsigned kChunk = 1024;

struct Reading {
    std::string bytes;
    bool ended = false;  // io_feof became true within the bound
};

// Reads in chunks until io_feof, as a caller looping on the end does; the
// loop is bounded so that a stream that never ends fails instead of hanging.
Reading readToEnd(MCTT_iostream& stream, std::size_t expectedSize)
{
    Reading result;
    // For 60000 bytes the bound is 58 + 16 = 74 rounds where 59 would do, which leaves room for
    // short reads.
    const std::size_t bound = expectedSize / kChunk + 16;
    char buffer[kChunk];
    for (std::size_t i = 0; i < bound && !result.ended; ++i) {
        const std::size_t got = stream.io_fread(buffer, 1, kChunk);
        result.bytes.append(buffer, got);
        // Asked after the bytes are kept, since the last read can both deliver data and reach the
        // end.
        result.ended = stream.io_feof();
    }
    return result;
}

// When part is longer than whole the comparison is unequal, so extra bytes count as a mismatch.
bool isPrefix(const std::string& part, const std::string& whole) { return whole.compare(0, part.size(), part) == 0; }

// Both ways a stream reads gzip data: a file io_fopen opens, which the stream
// inflates itself and which must give what raw inflate gives, and a caller's
// gzip handle, which must give what gzread gives, blind spot and all.
TEST(GzipDamage, DamagedDataEndsTheStreamWithWhatCameBefore)
{
    TempDir dir;
    for (const bool ownHandle : {false, true}) {
    for (const GzipCase& c : gzipCases(dir)) {
        if (ownHandle && c.gzreadMisses) {
            continue;
        }
        SCOPED_TRACE(std::string(c.name) + (ownHandle ? ", a caller's gzip handle" : ", opened by io_fopen"));
        const std::filesystem::path file = writeGzipCase(dir, c, "case.gz");
        ASSERT_EQ(gzipTestPasses(file), !c.damaged) << "the fixture is not what its name says";
        const kestrel::testing::ZlibReading expected = ownHandle ? zlibRead(file) : inflateRead(file);
        ASSERT_EQ(expected.failed, c.damaged);

        MCTT_iostream s;
        if (ownHandle) {
            s.SetFile(gzopen(file.string().c_str(), "rb"));
        } else {
            ASSERT_EQ(s.io_fopen(pathOf(file), "rb"), 1);
        }
        EXPECT_EQ(s.io_flength(), c.damaged ? -1 : static_cast<int32_t>(c.text.size()));
        Reading first = readToEnd(s, c.text.size());
        EXPECT_TRUE(first.ended);
        EXPECT_EQ(s.io_ferror(), c.damaged);
        EXPECT_TRUE(first.bytes == expected.bytes) << first.bytes.size() << " bytes, zlib gives " << expected.bytes.size();
        if (!c.damaged) {
            EXPECT_TRUE(first.bytes == c.text);
        }
        char more;
        EXPECT_EQ(s.io_fread(&more, 1, 1), 0u);
        EXPECT_TRUE(s.io_feof());

        // Rewinding clears the failure and reads the file again from its start.
        s.io_rewind();
        EXPECT_FALSE(s.io_ferror());
        const Reading again = readToEnd(s, c.text.size());
        EXPECT_TRUE(again.ended);
        EXPECT_TRUE(again.bytes == expected.bytes);
        EXPECT_EQ(s.io_ferror(), c.damaged);

        // Line reading ends too, with the same text where it is the text's start.
        s.io_rewind();
        const kestrel::ustring lines = kestrel::testing::readAllLines(s);
        EXPECT_TRUE(s.io_feof());
        EXPECT_EQ(s.io_ferror(), c.damaged);
        if (isPrefix(expected.bytes, c.text)) {
            EXPECT_TRUE(lines == fl::i18n::to_ustring(expected.bytes.c_str()));
        }
        EXPECT_EQ(s.io_fclose(), expected.closeFailed ? 1 : 0);
        EXPECT_FALSE(s.io_ferror());
    }
    }
}

TEST(GzipDamage, CutDataDeliversEveryByteInflatedBeforeTheCut)
{
    TempDir dir;
    for (const std::string name : {"truncated in the middle", "trailer cut off"}) {
        SCOPED_TRACE(name);
        const GzipCase c = kestrel::testing::gzipCase(dir, name);
        MCTT_iostream s;
        ASSERT_EQ(s.io_fopen(pathOf(writeGzipCase(dir, c, "cut.gz")), "rb"), 1);
        const Reading got = readToEnd(s, c.text.size());
        EXPECT_TRUE(got.ended);
        EXPECT_TRUE(s.io_ferror());
        // Ending with a failure is not enough: what was inflated before the cut must be handed
        // over and not dropped with the error.
        EXPECT_FALSE(got.bytes.empty());
        EXPECT_TRUE(isPrefix(got.bytes, c.text));
        if (name == "trailer cut off") {
            EXPECT_TRUE(got.bytes == c.text);  // all data came; only the check is missing
        }
        s.io_fclose();
    }
}

TEST(GzipDamage, AFailureIsForgottenWithTheSource)
{
    TempDir dir;
    const GzipCase bad = kestrel::testing::gzipCase(dir, "bad CRC");
    const std::filesystem::path file = writeGzipCase(dir, bad, "bad.gz");
    char buffer[kChunk];

    MCTT_iostream s;
    gzFile first = gzopen(file.string().c_str(), "rb");
    s.SetFile(first);
    readToEnd(s, bad.text.size());
    ASSERT_TRUE(s.io_ferror());
    // A second handle on the same bad file, so that the flag is seen to go with the handle, not
    // with the file's name.
    gzFile held = gzopen(file.string().c_str(), "rb");
    s.SetFile(held);  // SetFile closes nothing
    // Closed once the stream has moved to the other handle; closing it earlier would leave the
    // stream on a dead one.
    gzclose(first);
    EXPECT_FALSE(s.io_ferror());
    readToEnd(s, bad.text.size());
    ASSERT_TRUE(s.io_ferror());
    s.SetString(u"text");
    EXPECT_FALSE(s.io_ferror());
    // The text is waiting to be read, so the old source's end must be forgotten along with its
    // failure.
    EXPECT_FALSE(s.io_feof());
    gzclose(held);

    MCTT_iostream opened;
    ASSERT_EQ(opened.io_fopen(pathOf(file), "rb"), 1);
    readToEnd(opened, bad.text.size());
    ASSERT_TRUE(opened.io_ferror());
    // The stream is still open on the bad file here; io_fopen itself has to clear the failure.
    ASSERT_EQ(opened.io_fopen(pathOf(dir.write("plain.txt", "plain")), "rb"), 1);
    EXPECT_FALSE(opened.io_ferror());
    EXPECT_EQ(opened.io_fread(buffer, 1, kChunk), 5u);
    // Five bytes for a request of 1024 is a short count, but a clean end.
    EXPECT_FALSE(opened.io_ferror());
    opened.io_fclose();

    MCTT_iostream swapped;
    swapped.SetFile(gzopen(file.string().c_str(), "rb"));
    readToEnd(swapped, bad.text.size());
    ASSERT_TRUE(swapped.io_ferror());
    MCTT_iostream other;
    swap(swapped, other);
    EXPECT_FALSE(swapped.io_ferror());
    EXPECT_TRUE(other.io_ferror());  // the failure travels with the state
    // Closing succeeds although reading failed: the two results are separate, so a caller has to
    // ask io_ferror before closing.
    EXPECT_EQ(other.io_fclose(), 0);
    EXPECT_FALSE(other.io_ferror());

    gzFile kept = gzopen(file.string().c_str(), "rb");
    MCTT_iostream reset;
    reset.SetFile(kept);
    readToEnd(reset, bad.text.size());
    ASSERT_TRUE(reset.io_ferror());
    // Resetting lets go of the handle without closing it, which is why the test closes it
    // afterwards.
    reset.io_reset();
    EXPECT_FALSE(reset.io_ferror());
    gzclose(kept);
}

// A length asked part way through a file of many deflate blocks counts the
// rest from where the reads stand (the count may go on through another
// inflate from a block boundary): the whole length, or -1 for damage
// anywhere after that point; the reads then go on where they were and give
// what zlib gives.
TEST(GzipDamage, ALengthAskedPartWayCountsTheRestAndTheReadsGoOn)
{
    constexpr std::size_t kTextSize = std::size_t{1} << 20;
    constexpr std::size_t kTrailerSize = 8;
    TempDir dir;
    const std::string text = kestrel::testing::sampleText(kTextSize);
    const std::string second = kestrel::testing::sampleText(kTextSize / 8, 2);
    const std::string gz = kestrel::testing::gzipBytes(dir, text);
    const std::size_t late = gz.size() * 3 / 4;
    const std::pair<const char*, std::string> cases[] = {
        {"sound", gz},
        {"two members", gz + kestrel::testing::gzipBytes(dir, second)},
        {"bad CRC", kestrel::testing::flipByte(gz, gz.size() - kTrailerSize)},
        {"overwritten late", kestrel::testing::flipByte(gz, late)},
        {"cut late", gz.substr(0, late)},
    };
    for (const auto& [name, bytes] : cases) {
        const std::filesystem::path file = dir.write("many-blocks.gz", bytes);
        const kestrel::testing::ZlibReading expected = inflateRead(file);
        for (const std::size_t readFirst : {std::size_t{0}, std::size_t{1}, kTextSize / 3, expected.bytes.size() - 1}) {
            SCOPED_TRACE(std::string(name) + ", asked after " + std::to_string(readFirst) + " bytes");
            MCTT_iostream s;
            ASSERT_EQ(s.io_fopen(pathOf(file), "rb"), 1);
            std::string got(readFirst, '\0');
            ASSERT_EQ(s.io_fread(got.data(), 1, readFirst), readFirst);
            EXPECT_EQ(s.io_flength(), expected.failed ? -1 : static_cast<int32_t>(expected.bytes.size()));
            got += readToEnd(s, expected.bytes.size()).bytes;
            EXPECT_TRUE(got == expected.bytes) << got.size() << " bytes, zlib gives " << expected.bytes.size();
            EXPECT_EQ(s.io_ferror(), expected.failed);
            s.io_fclose();
        }
    }
}

TEST(ReadFailure, CFileReadErrorEndsTheStream)
{
    KESTREL_SKIP_ON_WINDOWS("A C file opened on a folder");
    TempDir dir;
    // A folder opens as a C file on Linux; every read of it fails.
    FILE* folder = std::fopen(dir.path().string().c_str(), "r");
    ASSERT_NE(folder, nullptr);
    MCTT_iostream s;
    s.SetFile(folder);
    char buffer[16];
    EXPECT_EQ(s.io_fread(buffer, 1, sizeof buffer), 0u);
    EXPECT_TRUE(s.io_ferror());
    EXPECT_TRUE(s.io_feof());
    // Line and character reading must end on the failure too, with an empty line and -1, or loops
    // over them would not stop.
    EXPECT_EQ(s.io_fgets(), u"");
    EXPECT_EQ(s.io_fgetc(), -1);
    EXPECT_EQ(s.io_fclose(), 0);

    // A clean end is no failure.
    MCTT_iostream plain;
    plain.SetFile(std::fopen(dir.write("p.txt", "abc").string().c_str(), "rb"));
    EXPECT_EQ(plain.io_fread(buffer, 1, sizeof buffer), 3u);
    EXPECT_TRUE(plain.io_feof());
    EXPECT_FALSE(plain.io_ferror());
    plain.io_fclose();
}

TEST(ReadFailure, ReadingAGzipHandleOpenForWritingFails)
{
    TempDir dir;
    MCTT_iostream s;
    s.SetFile(gzopen((dir / "w.gz").string().c_str(), "wb"));
    char c;
    // zlib refuses to read a handle opened for writing; the stream must report that as a failure
    // and an end, not as an empty file.
    EXPECT_EQ(s.io_fread(&c, 1, 1), 0u);
    EXPECT_TRUE(s.io_ferror());
    EXPECT_TRUE(s.io_feof());
    EXPECT_EQ(s.io_fclose(), 0);
}

TEST(ReadFailure, MemberCutShortByTheArchiveFileEndsTheStream)
{
    using kestrel::testing::kTarBlock;
    TempDir dir;
    const std::string text = kestrel::testing::sampleText(5000);
    dir.write("src/cut.txt", text);
    dir.write("src/whole.txt", "whole\n");
    const std::filesystem::path archive = dir / "cut.tar";
    ASSERT_EQ(kestrel::testing::runTool("tar --format=ustar -C " + kestrel::testing::shellQuote((dir / "src").string()) +
                                            " -cf " + kestrel::testing::shellQuote(archive.string()) + " whole.txt cut.txt",
                                        {archive}),
              0);
    // whole.txt: a header and one data block; cut.txt's header follows, then
    // some of its 5000 bytes: well short, one byte short, or all of them but
    // none of the padding and end blocks after them.
    for (const std::size_t kept : {std::size_t{3000}, std::size_t{4999}, std::size_t{5000}}) {
        SCOPED_TRACE(std::to_string(kept) + " bytes kept");
        const bool cut = kept < text.size();
        // The archive table keeps each archive it opened: a name of its own a case.
        const std::filesystem::path copy = dir / ("kept-" + std::to_string(kept) + ".tar");
        std::filesystem::copy_file(archive, copy, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::resize_file(copy, 3 * kTarBlock + kept);
        MCTT_iostream s;
        ASSERT_EQ(s.io_fopen(pathOf(copy.string() + "#cut.txt"), "rb"), 1);
        EXPECT_EQ(s.io_flength(), 5000);
        const Reading got = readToEnd(s, text.size());
        EXPECT_TRUE(got.ended);
        EXPECT_EQ(s.io_ferror(), cut);
        EXPECT_EQ(got.bytes, text.substr(0, kept));
        s.io_rewind();
        EXPECT_FALSE(s.io_ferror());
        EXPECT_EQ(kestrel::testing::readAllLines(s), fl::i18n::to_ustring(text.substr(0, kept).c_str()));
        EXPECT_EQ(s.io_ferror(), cut);
        EXPECT_EQ(s.io_fclose(), 0);
    }

    // A whole member of the same archive, and a last item only partly left in
    // a member, are no failures.
    MCTT_iostream whole;
    ASSERT_EQ(whole.io_fopen(pathOf(archive.string() + "#whole.txt"), "rb"), 1);
    char items[8];
    EXPECT_EQ(whole.io_fread(items, 4, 2), 1u);
    EXPECT_FALSE(whole.io_ferror());
    EXPECT_FALSE(whole.io_feof());
    EXPECT_EQ(whole.io_fread(items, 1, 8), 2u);
    EXPECT_TRUE(whole.io_feof());
    EXPECT_FALSE(whole.io_ferror());
    whole.io_fclose();
}

}  // namespace
