#include "BundleArchiveWriter.hpp"

#include <TempDir.hpp>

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
    EXPECT_EQ(kestrel::testing::run(command), 0);
    return kestrel::testing::readFile(out);
}

std::time_t localTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

TEST(BundleArchiveWriter, EntriesCarryTheWriteTimeAndTheManifest)
{
    TempDir dir;
    plugins::bundle::BundleArchiveWriter writer("com_x", "{\n   \"a\" : 1\n}\n", localTime(2024, 2, 29, 13, 45, 31));
    std::string archive;
    ASSERT_TRUE(writer.write(archive)) << writer.error();
    // The zip time format keeps seconds in steps of two.
    EXPECT_EQ(describeWithPython(dir, archive),
              "com_x/manifest.json 2024-02-29 13:45:30 b'{\\n   \"a\" : 1\\n}\\n'\n"
              "com_x/ 2024-02-29 13:45:30 b''\n"
              "bad=None\n");
}

TEST(BundleArchiveWriter, TimesBeforeTheZipEpochBecomeItsFirstDay)
{
    TempDir dir;
    plugins::bundle::BundleArchiveWriter writer("b", "", localTime(1975, 6, 1, 12, 0, 0));
    std::string archive;
    ASSERT_TRUE(writer.write(archive)) << writer.error();
    EXPECT_EQ(describeWithPython(dir, archive),
              "b/manifest.json 1980-01-01 00:00:00 b''\n"
              "b/ 1980-01-01 00:00:00 b''\n"
              "bad=None\n");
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
