/*
 * Exercises the byte-level side of MCTT_iostream: reading, writing, flushing, rewinding, measuring
 * and finding the end. The same operations are put to C files, gzip handles, text held in memory,
 * closed streams and streams on a null handle, because their results differ by kind. Tests on
 * files build them in a TempDir, attach them through SetFile or io_fopen, and compare results with
 * what the C library, zlib or gzip itself sees. A small character-only stream drives the byte
 * loops of the base class.
 */
#include <kestrel/streams/MCTT_iostream.hpp>

#include "GzipFixtures.hpp"
#include "StreamTestSupport.hpp"
#include "TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using kestrel::testing::readFile;
using kestrel::testing::TempDir;
using kestrel::testing::writeGzip;

namespace {

// A stream class that supplies only the character operations, to exercise the
// base's byte loops.
class CharOnlyStream : public MCTT_bytestream {
public:
    explicit CharOnlyStream(std::string input) : input_(std::move(input)) {}
    int io_fflush() override { return 0; }
    int io_fgetc() override
    {
        // The cast keeps byte 0xFF as 255; as a plain signed char it would come back as -1 and
        // look like the end of input.
        return next_ < input_.size() ? static_cast<unsigned char>(input_[next_++]) : -1;
    }
    int io_fputc(int c) override
    {
        output += static_cast<char>(c);
        return c;
    }
    int io_fputs(const char* text) override
    {
        // Appending a C string stops at its first zero byte, so binary data has to come through
        // io_fputc.
        output += text;
        return 0;
    }
    // Public so that a test can compare what the base's loops passed on.
    std::string output;

private:
    std::string input_;
    // Index of the next unread byte; it stops at input_.size(), where io_fgetc keeps giving -1.
    std::size_t next_ = 0;
};

TEST(BaseByteLoops, ReadCountsWholeElementsAndWriteCountsAll)
{
    // The literal is split because "\x7Fe" would be read as one hex escape, and the explicit
    // length 5 keeps the zero byte from ending the string.
    CharOnlyStream s(std::string("\x01\xFF\x00\x7F" "e", 5));
    unsigned char buffer[6] = {};
    // Six bytes are asked for and five exist: 5 / 2 gives 2 whole elements, while the fifth byte
    // still lands in buffer[4].
    EXPECT_EQ(s.io_fread(buffer, 2, 3), 2u);
    EXPECT_EQ(buffer[1], 0xFF);
    EXPECT_EQ(buffer[4], 'e');  // stored but not counted
    EXPECT_EQ(s.io_fread(buffer, 0, 3), 0u);
    const char data[] = {'a', '\0', '\xE9'};
    // The zero byte in the middle has to be written as data, which a string-based write would not
    // do.
    EXPECT_EQ(s.io_fwrite(data, 1, 3), 3u);
    EXPECT_EQ(s.output, std::string("a\0\xE9", 3));
    EXPECT_EQ(s.io_fwrite(data, 0, 3), 0u);
    // The input is used up by now, yet the answer is false: CharOnlyStream does not override
    // io_feof, so the base's own answer is seen.
    EXPECT_FALSE(s.io_feof());
}

TEST(ByteIo, CFileReadCountsWholeElements)
{
    TempDir dir;
    MCTT_iostream s;
    FILE* f = std::fopen(dir.write("five", "12345").string().c_str(), "rb");
    s.SetFile(f);
    char buffer[6] = {};
    // A C file follows the same counting as the base's loops: 5 bytes make 2 elements of 2, and
    // the odd byte is stored uncounted.
    EXPECT_EQ(s.io_fread(buffer, 2, 3), 2u);
    EXPECT_EQ(buffer[4], '5');
    EXPECT_EQ(s.io_fread(buffer, 0, 3), 0u);
    s.io_fclose();
}

TEST(ByteIo, StringAndClosedStreamsDeliverNoBytes)
{
    MCTT_iostream text;
    text.SetString(u"abc");
    char buffer[4];
    // Text in memory is not offered as bytes. The failed read also consumes nothing, since the
    // next io_fgetc still gives 'a'.
    EXPECT_EQ(text.io_fread(buffer, 1, 3), 0u);
    EXPECT_EQ(text.io_fgetc(), 'a');
    MCTT_iostream closed;
    EXPECT_EQ(closed.io_fread(buffer, 1, 3), 0u);
    EXPECT_EQ(closed.io_fwrite("abc", 1, 3), 0u);
    EXPECT_EQ(text.io_fwrite("abc", 1, 3), 0u);
}

TEST(ByteIo, ByteReadsContinueAfterTheChunkCharacterReadingTook)
{
    TempDir dir;
    std::string content = "line one\n";
    // With 9 + 2000 bytes the file is longer than one 1024-byte chunk, so the file position shows
    // how much the line read took.
    content += std::string(2000, 'x');
    MCTT_iostream s;
    s.SetFile(std::fopen(dir.write("f", content).string().c_str(), "rb"));
    EXPECT_EQ(s.io_fgets(), u"line one\n");
    char buffer[8] = {};
    // The line read fetched a whole chunk from the C file, and io_fread goes on from the file's
    // position, not from the end of the line. It therefore gets bytes 1024 to 1027, leaving the
    // position at 1028; mixing the two ways of reading skips what is still buffered.
    EXPECT_EQ(s.io_fread(buffer, 1, 4), 4u);
    EXPECT_EQ(std::ftell(static_cast<FILE*>(s)), 1024 + 4);
    s.io_fclose();
}

TEST(ByteIo, NarrowAndUtf16WritesPerKind)
{
    MCTT_iostream text;
    text.SetString(u"");
    EXPECT_EQ(text.io_fputs("abc"), 3);
    EXPECT_EQ(text.io_fputs(kestrel::ustring(u"d\u00E9f")), 3);
    // The result counts the two UTF-8 bytes given, although they decode to a single unit, as
    // GetString shows next.
    EXPECT_EQ(text.io_fputs("\xC3\xA9"), 2);
    EXPECT_EQ(text.GetString(), u"abcd\u00E9f\u00E9");

    MCTT_iostream closed;
    EXPECT_EQ(closed.io_fputs("abc"), -1);
    EXPECT_EQ(closed.io_fputs(kestrel::ustring(u"abc")), -1);
    // io_fputc gives back its argument even on a closed stream, where io_fputs gives -1, so its
    // result does not reveal that nothing was written.
    EXPECT_EQ(closed.io_fputc('A'), 'A');
    MCTT_iostream member;
    // Sets the kind alone; no archive is attached, so there is nowhere to write.
    member.SetType(MCTT_TYPE_LIBFILE);
    EXPECT_EQ(member.io_fputs(kestrel::ustring(u"abc")), -1);
    MCTT_iostream noHandle(nullptr, "");
    EXPECT_EQ(noHandle.io_fputs("abc"), -1);
}

// Picks the handle type passed to SetFile, and with it the stream's kind.
enum class Sink { CFile, GzipHandle };

// The bytes of a text in UTF-16LE, written out unit by unit.
std::string utf16le(const kestrel::ustring& text)
{
    std::string bytes;
    for (char16_t unit : text) {
        // Low byte first: U+20AC becomes AC 20, and an ASCII unit is followed by a zero byte.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// Each case writes to a fresh C file or gzip handle, checking the results on
// the way; the file then holds exactly the expected bytes (for a gzip file as
// GNU gzip decompresses them), and where a text is given the file, opened by
// path, reads back as that text.
TEST(ByteIo, WritesReachTheFileAsOtherReadersSeeIt)
{
    static const kestrel::ustring kText = u"Zeile eins\nZeile zwei \u00FC\u20AC\n";
    const auto utf16Text = [](MCTT_iostream& s) {
        // The result is in bytes: the 25 units of the text give 50. A write that stopped at a zero
        // byte would end after the first letter.
        EXPECT_EQ(s.io_fputs(kText), static_cast<int>(kText.size() * 2));  // zero bytes and all
    };
    const auto oneUnitEach = [](MCTT_iostream& s) {
        EXPECT_EQ(s.io_fputc(0xE9), 0xE9);
        // The argument comes back uncut although only its low 16 bits are written, which is the
        // 'A' in the expected bytes.
        EXPECT_EQ(s.io_fputc(0x10041), 0x10041);  // cut to 16 bits: U+0041
    };
    const auto wholeElements = [](MCTT_iostream& s) {
        const std::string block(70000, 'z');
        // The count is in elements, 70000 / 7 = 10000, and must stay so when the block passes
        // through zlib in pieces.
        EXPECT_EQ(s.io_fwrite(block.data(), 7, 10000), 10000u);
    };
    const auto noLengthWhileWriting = [](MCTT_iostream& s) {
        EXPECT_GE(s.io_fputs("some text"), 0);
        EXPECT_EQ(s.io_flength(), -1);  // zlib cannot read a handle open for writing
    };
    const struct {
        const char* name;
        const char* encoding;
        Sink sink;
        // Runs on the freshly attached stream and does its own checks before the file is closed.
        std::function<void(MCTT_iostream&)> write;
        std::string expected;
        // Left empty where reading back is not wanted; the loop then skips that step.
        kestrel::ustring readBack;
    } cases[] = {
        {"UTF-16 text, C file", "UTF-16LE", Sink::CFile, utf16Text, utf16le(kText), kText},
        {"UTF-16 text, gzip", "UTF-16LE", Sink::GzipHandle, utf16Text, utf16le(kText), kText},
        {"one unit per fputc, C file", "ISO-8859-1", Sink::CFile, oneUnitEach, "\xE9" "A", u"\u00E9A"},
        {"one unit per fputc, gzip", "ISO-8859-1", Sink::GzipHandle, oneUnitEach, "\xE9" "A", u"\u00E9A"},
        {"whole elements, C file", "", Sink::CFile, wholeElements, std::string(70000, 'z'), {}},
        {"whole elements in pieces through zlib", "", Sink::GzipHandle, wholeElements, std::string(70000, 'z'), {}},
        {"no length while writing gzip", "", Sink::GzipHandle, noLengthWhileWriting, "some text", u"some text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::filesystem::path file = dir / (c.sink == Sink::GzipHandle ? "out.gz" : "out");
        MCTT_iostream s(c.encoding);
        if (c.sink == Sink::GzipHandle) {
            s.SetFile(gzopen(file.string().c_str(), "wb"));
        } else {
            s.SetFile(std::fopen(file.string().c_str(), "wb"));
        }
        c.write(s);
        // Closing has to come before the file is looked at: it writes out what is still buffered
        // and, for gzip, the trailer without which gzip would reject the file.
        EXPECT_EQ(s.io_fclose(), 0);
        EXPECT_EQ(c.sink == Sink::GzipHandle ? kestrel::testing::gzipDecompressed(file) : readFile(file), c.expected);
        if (!c.readBack.empty()) {
            MCTT_iostream back(c.encoding);
            // Here the stream gets a path instead of a handle, so it must find out for itself that
            // the file is compressed.
            ASSERT_EQ(back.io_fopen(kestrel::testing::pathOf(file), "rb"), MCTT_iostream::kOpened);
            EXPECT_EQ(kestrel::testing::readAllLines(back), c.readBack);
            back.io_fclose();
        }
    }
}

TEST(ByteIo, EndOfInputDiffersBetweenKinds)
{
    TempDir dir;
    MCTT_iostream empty;
    empty.SetFile(std::fopen(dir.write("empty", "").string().c_str(), "rb"));
    // A C file learns of its end by running into it: even an empty file is not at its end until a
    // read has come back short.
    EXPECT_FALSE(empty.io_feof());
    char c;
    EXPECT_EQ(empty.io_fread(&c, 1, 1), 0u);
    EXPECT_TRUE(empty.io_feof());
    empty.io_fclose();

    writeGzip(dir / "e.gz", "");
    MCTT_iostream gz;
    gz.SetFile(gzopen((dir / "e.gz").string().c_str(), "rb"));
    EXPECT_EQ(gz.io_fread(&c, 1, 1), 0u);
    EXPECT_TRUE(gz.io_feof());
    gz.io_fclose();

    MCTT_iostream text;
    text.SetString(u"a");
    // Text in memory needs no failed read: the end is reached as soon as the last unit is taken.
    EXPECT_FALSE(text.io_feof());
    text.io_fgetc();
    EXPECT_TRUE(text.io_feof());
    MCTT_iostream closed;
    // With no source the end holds from the start, so a loop that reads until io_feof stops.
    EXPECT_TRUE(closed.io_feof());
    MCTT_iostream noHandle(nullptr, "");
    EXPECT_TRUE(noHandle.io_feof());
}

TEST(ByteIo, FlushPerKind)
{
    MCTT_iostream text;
    text.SetString(u"");
    EXPECT_EQ(text.io_fflush(), 0);
    MCTT_iostream closed;
    EXPECT_EQ(closed.io_fflush(), -1);
    MCTT_iostream member;
    member.SetType(MCTT_TYPE_LIBFILE);
    EXPECT_EQ(member.io_fflush(), -1);
    MCTT_iostream noHandle(nullptr, "");
    EXPECT_EQ(noHandle.io_fflush(), -1);
    TempDir dir;
    MCTT_iostream gz;
    gz.SetFile(gzopen((dir / "w.gz").string().c_str(), "wb"));
    // For a gzip handle the result is zlib's own code, and Z_OK is 0 like the success of the other
    // kinds.
    EXPECT_EQ(gz.io_fflush(), Z_OK);
    gz.io_fclose();
}

TEST(ByteIo, RewindPerKind)
{
    TempDir dir;
    MCTT_iostream s;
    s.SetFile(std::fopen(dir.write("f", "first\nsecond\n").string().c_str(), "rb"));
    EXPECT_EQ(s.io_fgets(), u"first\n");
    // Rewinding must also drop the buffered characters. The whole 13-byte file was fetched for the
    // first line, so a bare seek would let "second" come next.
    s.io_rewind();
    EXPECT_EQ(s.io_fgets(), u"first\n");
    s.io_fclose();

    writeGzip(dir / "g.gz", "gz one\ngz two\n");
    MCTT_iostream gz;
    gz.SetFile(gzopen((dir / "g.gz").string().c_str(), "rb"));
    EXPECT_EQ(gz.io_fgets(), u"gz one\n");
    gz.io_rewind();
    EXPECT_EQ(gz.io_fgets(), u"gz one\n");
    gz.io_fclose();

    MCTT_iostream text;
    text.SetString(u"abc");
    text.io_fgetc();
    text.io_rewind();
    // Units taken from text in memory are gone; rewinding cannot bring the 'a' back.
    EXPECT_EQ(text.GetString(), u"bc");

    MCTT_iostream member;
    member.SetType(MCTT_TYPE_LIBFILE);
    member.io_rewind();  // no archive: only the buffers are emptied
    EXPECT_EQ(member.GetType(), MCTT_TYPE_LIBFILE);
}

TEST(ByteIo, LengthPerKind)
{
    TempDir dir;
    std::string content;
    for (int i = 0; i < 10000; ++i) {
        content += static_cast<char>('a' + i % 26);
    }
    writeGzip(dir / "big.gz", content);
    MCTT_iostream gz;
    gz.SetFile(gzopen((dir / "big.gz").string().c_str(), "rb"));
    char buffer[100];
    EXPECT_EQ(gz.io_fread(buffer, 1, 100), 100u);
    // The length is that of all the decompressed data, not of the 9900 bytes still to come.
    EXPECT_EQ(gz.io_flength(), 10000);
    char next[4] = {};
    EXPECT_EQ(gz.io_fread(next, 1, 4), 4u);
    // Measuring must leave the read position alone. The letters repeat every 26 bytes and 100 % 26
    // is 22, so the next four are "wxyz".
    EXPECT_EQ(std::string(next, 4), content.substr(100, 4));
    gz.io_fclose();

    MCTT_iostream plain;
    plain.SetFile(std::fopen(dir.write("p", "12345").string().c_str(), "rb"));
    plain.io_fread(buffer, 1, 2);
    EXPECT_EQ(plain.io_flength(), 5);
    // The position is put back after measuring, still behind the two bytes read.
    EXPECT_EQ(std::ftell(static_cast<FILE*>(plain)), 2);
    plain.io_fclose();

    MCTT_iostream text;
    text.SetString(u"abcde");
    text.io_fgetc();
    text.io_fgetc();
    // For text in memory the length is what remains: 5 units less the 2 taken.
    EXPECT_EQ(text.io_flength(), 3);
    MCTT_iostream closed;
    EXPECT_EQ(closed.io_flength(), -1);
    MCTT_iostream noHandle(nullptr, "");
    EXPECT_EQ(noHandle.io_flength(), -1);
}

#if !defined(_WIN32)
// A pipe cannot seek: it has no length, and asking for one costs none of its bytes.
TEST(ByteIo, APipeHasNoLengthAndKeepsItsBytes)
{
    MCTT_iostream s;
    s.SetFile(::popen("printf 'piped bytes'", "r"));
    ASSERT_NE(static_cast<FILE*>(s), nullptr);
    EXPECT_EQ(s.io_flength(), -1);
    char buffer[32] = {};
    // The read runs while the arguments are evaluated, so the buffer is filled before the string
    // copies from it.
    EXPECT_EQ(std::string(buffer, s.io_fread(buffer, 1, sizeof buffer)), "piped bytes");
    // A stream from popen has to be closed with pclose, which also waits for the command and gives
    // its exit status.
    EXPECT_EQ(::pclose(static_cast<FILE*>(s)), 0);
}
#endif

// A remembered length is given without reading the file again: the file is
// cut on disk after the length was learnt, so a new count would differ.
TEST(ByteIo, GzipLengthOnceLearntIsRememberedUntilAnotherSource)
{
    TempDir dir;
    const std::string content = kestrel::testing::sampleText(200000);
    const auto whole = static_cast<int32_t>(content.size());
    // Halves the file under the open handle, so that counting it again would hit a cut stream.
    const auto cutOnDisk = [&] {
        std::filesystem::resize_file(dir / "big.gz", std::filesystem::file_size(dir / "big.gz") / 2);
    };
    char buffer[100];

    // Learnt by io_flength in the middle of the stream.
    writeGzip(dir / "big.gz", content);
    MCTT_iostream asked;
    asked.SetFile(gzopen((dir / "big.gz").string().c_str(), "rb"));
    ASSERT_EQ(asked.io_fread(buffer, 1, sizeof buffer), sizeof buffer);
    EXPECT_EQ(asked.io_flength(), whole);
    cutOnDisk();
    EXPECT_EQ(asked.io_flength(), whole);
    asked.io_rewind();
    // Rewinding keeps the source, and so the length learnt from it.
    EXPECT_EQ(asked.io_flength(), whole);
    asked.io_fclose();

    // Learnt by reading to the end.
    writeGzip(dir / "big.gz", content);
    MCTT_iostream read;
    ASSERT_EQ(read.io_fopen(kestrel::testing::pathOf(dir / "big.gz"), "rb"), 1);
    // One byte more than the content, so that the read runs into the end; an exact-size read might
    // stop just before noticing it.
    std::vector<char> all(content.size() + 1);
    EXPECT_EQ(read.io_fread(all.data(), 1, all.size()), content.size());
    read.io_rewind();
    cutOnDisk();
    EXPECT_EQ(read.io_flength(), whole);

    // Another source, another length; a cut file now counts as damaged.
    const std::string small = "small";
    writeGzip(dir / "small.gz", small);
    ASSERT_EQ(read.io_fopen(kestrel::testing::pathOf(dir / "small.gz"), "rb"), 1);
    // Opening another file must drop the remembered 200000.
    EXPECT_EQ(read.io_flength(), 5);
    read.io_fclose();
    gzFile cut = gzopen((dir / "big.gz").string().c_str(), "rb");
    read.SetFile(cut);
    // Nothing is remembered for this new handle, so the file is counted, and the count breaks off
    // where the data was cut.
    EXPECT_EQ(read.io_flength(), -1);
    read.SetFile(gzopen((dir / "small.gz").string().c_str(), "rb"));
    EXPECT_EQ(read.io_flength(), 5);
    read.io_fclose();
    // SetFile does not close the handle it replaces, so the test still owns this one.
    gzclose(cut);
}

}  // namespace

namespace {

TEST(ByteIo, LengthOfAFileTooLongForTheResultIsMinusOne)
{
    TempDir dir;
    const auto name = dir.write("sparse", "");
    // 2^31 + 10 bytes is beyond INT32_MAX, and a cut-down result would pass for a real length.
    std::filesystem::resize_file(name, (uintmax_t{1} << 31) + 10);  // a hole, no data written
    MCTT_iostream s;
    s.SetFile(std::fopen(name.string().c_str(), "rb"));
    EXPECT_EQ(s.io_flength(), -1);
    std::filesystem::resize_file(name, (uintmax_t{1} << 31) - 1);
    // 2^31 - 1 is the largest length that fits. The file changed size under the open stream, so
    // this also shows that a C file is measured anew at each of these calls.
    EXPECT_EQ(s.io_flength(), INT32_MAX);
    s.io_fclose();
}

}  // namespace
