#include "BundleArchiveWriter.hpp"

#include <TempDir.hpp>
#include <ToolRun.hpp>

#include <gtest/gtest.h>

#include <ctime>

using kestrel::testing::TempDir;

namespace {

// What Python's zipfile sees in the archive: per entry its name, time stamp,
// and content, then the archive's CRC verdict.
std::string describeWithPython(const TempDir& dir, const std::string& archive)
{
    const auto zip = dir.write("a.zip", archive);
    const auto out = dir / "out.txt";
    const std::string command = "python3 -c " + kestrel::testing::shellQuote(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "with open(sys.argv[2], 'w') as out:\n"
        "    for i in z.infolist():\n"
        "        out.write('%s %04d-%02d-%02d %02d:%02d:%02d %r\\n' % ((i.filename,) + i.date_time + (z.read(i),)))\n"
        "    out.write('bad=%r\\n' % z.testzip())\n") +
        " " + kestrel::testing::shellQuote(zip.string()) + " " + kestrel::testing::shellQuote(out.string());
    EXPECT_EQ(kestrel::testing::judgeWithTool(command, {zip}, {out}), 0);
    return kestrel::testing::readFile(out);
}

struct StampCase {
    std::time_t modified;
    const char* stamp;  // as Python's zipfile reads it
};

// Stamps are the UTC date and time in two-second steps; outside the years
// the zip format holds, its first day.
TEST(BundleArchiveWriter, EntriesCarryTheUtcTimeOfTheirStampAndTheManifest)
{
    const StampCase cases[] = {
        {1709214331, "2024-02-29 13:45:30"},  // a leap day, an odd second
        {951868799, "2000-02-29 23:59:58"},   // leap day of a century divisible by 400
        {4107542401, "2100-03-01 00:00:00"},  // 2100 has no 29 February
        {315532800, "1980-01-01 00:00:00"},   // the first second zip can hold
        {315532799, "1980-01-01 00:00:00"},   // one before it
        {4354819199, "2107-12-31 23:59:58"},  // the last second zip can hold
        {4354819200, "1980-01-01 00:00:00"},  // one after it
        {-1, "1980-01-01 00:00:00"},
    };
    for (const StampCase& c : cases) {
        TempDir dir;
        plugins::bundle::BundleArchiveWriter writer("com_x", "{\n   \"a\" : 1\n}\n", c.modified);
        std::string archive;
        ASSERT_TRUE(writer.write(archive)) << writer.error();
        EXPECT_EQ(describeWithPython(dir, archive),
                  std::string("com_x/manifest.json ") + c.stamp + " b'{\\n   \"a\" : 1\\n}\\n'\n" + "com_x/ " + c.stamp +
                      " b''\n" + "bad=None\n")
            << c.modified;
    }
}

TEST(BundleArchiveWriter, TheStampIsSourceDateEpochWhenSetAndNowOtherwise)
{
    using plugins::bundle::BundleArchiveWriter;
    constexpr std::time_t kNow = 1700000000;
    const std::pair<const char*, std::time_t> cases[] = {
        {nullptr, kNow},
        {"", kNow},
        {"0", 0},
        {"1709214331", 1709214331},
        {"-1", BundleArchiveWriter::kInvalidTimestamp},
        {"12x", BundleArchiveWriter::kInvalidTimestamp},
        {" 12", BundleArchiveWriter::kInvalidTimestamp},
        {"99999999999999999999", BundleArchiveWriter::kInvalidTimestamp},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BundleArchiveWriter::timestamp(c.first, kNow), c.second) << (c.first ? c.first : "(unset)");
    }
}

TEST(BundleArchiveWriter, LargeManifestsAreDeflated)
{
    TempDir dir;
    const std::string manifest(100000, 'a');
    plugins::bundle::BundleArchiveWriter writer("b", manifest, 0);
    std::string archive;
    ASSERT_TRUE(writer.write(archive)) << writer.error();
    EXPECT_LT(archive.size(), manifest.size() / 10);
    EXPECT_NE(describeWithPython(dir, archive).find("bad=None"), std::string::npos);
}

}  // namespace
