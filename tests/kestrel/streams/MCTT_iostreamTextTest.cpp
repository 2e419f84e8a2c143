#include <kestrel/streams/MCTT_iostream.hpp>

#include "StreamTestSupport.hpp"
#include "../archive/TarBuilder.hpp"
#include "TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using kestrel::testing::ProbeStream;
using kestrel::testing::readAllLines;
using kestrel::testing::TempDir;

namespace {

// Opens bytes written to a temporary file as a C-file stream.
class FileText {
public:
    FileText(const std::string& bytes, const std::string& encoding = "UTF-8") : stream(encoding)
    {
        stream.SetFile(std::fopen(dir.write("text", bytes).string().c_str(), "rb"));
    }
    ~FileText() { stream.io_fclose(); }

    TempDir dir;
    ProbeStream stream;
};

// Each case's file gives exactly its lines, then empty lines and -1 for good,
// through both forms of io_fgets; the form that fills the caller's text gets
// one text for every case, so each line must replace what the last one left.
TEST(LineReading, LinesEndAfterTheirLineFeedAndTheEndGivesNothing)
{
    const std::size_t kVeryLong = 5 * 1024 * 1024;
    const struct {
        const char* name;
        std::string bytes;
        std::vector<kestrel::ustring> lines;
        const char* encoding;
    } cases[] = {
        {"empty file", "", {}, "UTF-8"},
        {"carriage return stays in the line", "a\r\nb", {u"a\r\n", u"b"}, "UTF-8"},
        {"empty lines are a lone line feed", "\n\nx\n", {u"\n", u"\n", u"x\n"}, "UTF-8"},
        {"long line without line feed spans refills", std::string(3000, 'k'), {kestrel::ustring(3000, u'k')}, "UTF-8"},
        {"very long line arrives whole", std::string(kVeryLong, 'w') + "\nend",
         {kestrel::ustring(kVeryLong, u'w') + u"\n", u"end"}, "UTF-8"},
        {"sequence cut by the end of the file becomes U+FFFD", std::string(1023, 'a') + "\xC3",
         {kestrel::ustring(1023, u'a') + u"\uFFFD"}, "UTF-8"},
        // The last refill came while decoded text was still queued, so the
        // decoder was not told the input had ended and kept the cut sequence:
        // it still arrives, as U+FFFD, before the end is reported.
        {"cut sequence left behind queued text arrives before the end",
         std::string(1020, 'a') + "\nxy" + "def\n\xC3",
         {kestrel::ustring(1020, u'a') + u"\n", u"xydef\n", u"\uFFFD"}, "UTF-8"},
        {"zeros between characters and at the end stay", std::string("a\0b\0", 4), {kestrel::ustring(u"a\0b\0", 4)},
         "ISO-8859-1"},
    };
    kestrel::ustring reused = u"a longer text left from before, which each line replaces";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileText t(c.bytes, c.encoding);
        FileText intoLine(c.bytes, c.encoding);
        for (const kestrel::ustring& line : c.lines) {
            ASSERT_EQ(t.stream.io_fgets(), line);
            ASSERT_TRUE(intoLine.stream.io_fgets(reused));
            ASSERT_EQ(reused, line);
        }
        EXPECT_EQ(t.stream.io_fgets(), u"");
        EXPECT_EQ(t.stream.io_fgets(), u"");
        EXPECT_EQ(t.stream.io_fgetc(), -1);
        EXPECT_FALSE(intoLine.stream.io_fgets(reused));
        EXPECT_EQ(reused, u"");
        EXPECT_FALSE(intoLine.stream.io_fgets(reused));
    }
}

TEST(Refill, CharacterCutAtTheChunkBoundaryArrivesWholeAndOnce)
{
    const std::string bytes = std::string(1023, 'a') + "\xC3\xA9" + "z";
    FileText t(bytes);
    EXPECT_TRUE(t.stream.readMore());
    EXPECT_EQ(t.stream.GetString(), u"");  // not a string stream
    kestrel::ustring all = readAllLines(t.stream);
    EXPECT_EQ(all, kestrel::ustring(1023, u'a') + u"\u00E9z");
}

TEST(Refill, FirstRefillKeepsTheCutByteForTheSecond)
{
    const std::string bytes = std::string(1023, 'a') + "\xC3\xA9";
    FileText t(bytes);
    EXPECT_TRUE(t.stream.readMore());
    EXPECT_EQ(t.stream.io_flength(), 1025);
    int count = 0;
    while (!t.stream.io_feof() && count < 1023) {
        EXPECT_EQ(t.stream.io_fgetc(), 'a');
        ++count;
    }
    EXPECT_EQ(count, 1023);
    EXPECT_EQ(t.stream.io_fgetc(), 0xE9);
    EXPECT_EQ(t.stream.io_fgetc(), -1);
}

TEST(Refill, CutSequenceAtTheEndReachesCharacterReadingToo)
{
    FileText t(std::string(1024, 'b') + "\xE2\x82");
    int units = 0;
    int last = 0;
    for (int c = t.stream.io_fgetc(); c != -1; c = t.stream.io_fgetc()) {
        last = c;
        ++units;
    }
    EXPECT_EQ(units, 1025);
    EXPECT_EQ(last, 0xFFFD);
}

// The text as bytes of the encoding; only the three the table uses.
std::string Encoded(const kestrel::ustring& text, const std::string& encoding)
{
    std::string bytes;
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        if (encoding == "UTF-16LE") {
            bytes += static_cast<char>(unit >> 8);
        }
    }
    return bytes;
}

struct NulSource {
    const char* what;
    // The path to open for the case's bytes, written into dir under name.
    std::filesystem::path (*write)(const TempDir& dir, const std::string& name, const std::string& bytes);
};

const NulSource kNulSources[] = {
    {"C file", [](const TempDir& dir, const std::string& name, const std::string& bytes) {
         return dir.write(name, bytes);
     }},
    {"gzip file", [](const TempDir& dir, const std::string& name, const std::string& bytes) {
         const std::filesystem::path file = dir / (name + ".gz");
         kestrel::testing::writeGzip(file, bytes);
         return file;
     }},
    {"archive member", [](const TempDir& dir, const std::string& name, const std::string& bytes) {
         // One archive per case: the member is padded with zero bytes, which are not its content.
         const std::filesystem::path archive =
             dir.write(name + ".tar", kestrel::testing::TarBuilder().Member("m", bytes).End().Bytes());
         return std::filesystem::path(archive.string() + "#m");
     }},
};

// Runs of U+0000 around the 1024-byte chunk boundary read back exactly, by
// characters and by lines, and the end comes only after the last of them.
TEST(Refill, NulCharactersAreTextLikeAnyOther)
{
    const std::size_t positions[] = {0, 1, 511, 512, 1022, 1023, 1024, 1025};
    const std::size_t lengths[] = {1, 3, 1024, 1025};
    TempDir dir;
    int made = 0;
    for (const NulSource& source : kNulSources) {
        for (const char* encoding : {"UTF-8", "ISO-8859-1", "UTF-16LE"}) {
            for (const std::size_t at : positions) {
                for (const std::size_t length : lengths) {
                    for (const bool last : {false, true}) {
                        SCOPED_TRACE(testing::Message() << source.what << ", " << encoding << ": " << length
                                                        << " NULs at " << at << (last ? " ending the text" : ""));
                        kestrel::ustring text = kestrel::ustring(at, u'x') + kestrel::ustring(length, u'\0');
                        if (!last) {
                            text += u"abc\n";
                        }
                        const std::filesystem::path file =
                            source.write(dir, "case" + std::to_string(++made), Encoded(text, encoding));
                        MCTT_iostream byChars(encoding);
                        ASSERT_EQ(byChars.io_fopen(kestrel::testing::pathOf(file), "rb"), 1);
                        kestrel::ustring read;
                        for (int c = byChars.io_fgetc(); c != -1; c = byChars.io_fgetc()) {
                            read += static_cast<char16_t>(c);
                        }
                        EXPECT_TRUE(read == text) << read.size() << " units read of " << text.size();
                        EXPECT_TRUE(byChars.io_feof());
                        byChars.io_fclose();

                        MCTT_iostream byLines(encoding);
                        ASSERT_EQ(byLines.io_fopen(kestrel::testing::pathOf(file), "rb"), 1);
                        EXPECT_TRUE(readAllLines(byLines) == text);
                        byLines.io_fclose();
                    }
                }
            }
        }
    }
}

TEST(Refill, StringAndClosedStreamsNeverRefill)
{
    ProbeStream text;
    text.SetString(u"x");
    EXPECT_FALSE(text.readMore());
    ProbeStream closed;
    EXPECT_FALSE(closed.readMore());
    EXPECT_EQ(closed.io_fgetc(), -1);
    EXPECT_EQ(closed.io_fgets(), u"");
}

TEST(Decoding, EncodingsDecodeWholeFiles)
{
    const struct {
        const char* encoding;
        std::string bytes;
        kestrel::ustring text;
    } cases[] = {
        {"ISO-8859-1", "caf\xE9\n\xFC", u"caf\u00E9\n\u00FC"},
        {"Shift_JIS", "\x93\xFA\x96\x7B\n", u"\u65E5\u672C\n"},
        {"UTF-16LE", std::string("a\0\n\0b\0", 6), u"a\nb"},
        {"", "\xE2\x82\xAC\n", u"\u20AC\n"},
    };
    for (const auto& c : cases) {
        FileText t(c.bytes, c.encoding);
        EXPECT_EQ(readAllLines(t.stream), c.text) << c.encoding;
    }
}

TEST(Decoding, SetEncodingBetweenLinesAppliesToWhatIsNotYetDecoded)
{
    // Only bytes decoded after the change see the new encoding. The first line
    // fills the first chunk exactly, so the second line is read afterwards.
    std::string bytes(1023, 'x');
    bytes += "\n\xE9\n";
    FileText t(bytes, "UTF-8");
    EXPECT_EQ(t.stream.io_fgets().size(), 1024u);
    t.stream.SetEncoding("ISO-8859-1");
    EXPECT_EQ(t.stream.io_fgets(), u"\u00E9\n");

    FileText early("one\n\xE9\n", "UTF-8");
    EXPECT_EQ(early.stream.io_fgets(), u"one\n");
    early.stream.SetEncoding("ISO-8859-1");
    EXPECT_EQ(early.stream.io_fgets(), u"\uFFFD\n");  // decoded before the change
}

TEST(StringStream, IsAFirstInFirstOutQueue)
{
    MCTT_iostream s;
    s.SetString(u"one\ntwo\n");
    EXPECT_EQ(s.io_fgets(), u"one\n");
    EXPECT_EQ(s.GetString(), u"two\n");
    EXPECT_EQ(s.io_fgets(), u"two\n");
    EXPECT_EQ(s.io_fgets(), u"");
    EXPECT_EQ(s.io_fgetc(), -1);

    s.SetString(u"abc");
    EXPECT_EQ(s.io_fgetc(), 'a');
    s.io_fputs(kestrel::ustring(u"def"));
    EXPECT_EQ(s.GetString(), u"bcdef");
    EXPECT_EQ(s.io_fgets(), u"bcdef");
}

TEST(StringStream, CharacterReadingGivesUnitsAsNonNegativeValues)
{
    MCTT_iostream s;
    s.SetString(kestrel::ustring(u"\uFFFF\u0000\U0001F600", 4));
    EXPECT_EQ(s.io_fgetc(), 0xFFFF);
    EXPECT_EQ(s.io_fgetc(), 0);
    EXPECT_EQ(s.io_fgetc(), 0xD83D);
    EXPECT_EQ(s.io_fgetc(), 0xDE00);
    EXPECT_EQ(s.io_fgetc(), -1);
}

}  // namespace
