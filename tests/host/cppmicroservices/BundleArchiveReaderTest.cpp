/*
 * Feeds the archive reader files written to a temporary folder and checks what it lists, reads
 * back and refuses. The archives come from Python's zipfile, an independent zip implementation,
 * and from the project's own writer. Most are placed after unrelated bytes, as in a library that
 * carries an archive at its end. Damaged input is made by changing bytes of a good archive, so
 * that a refusal can be traced to that one change. Faults in the archive's structure show at open,
 * while faults of a single entry show only at read.
 */
#include "BundleArchiveReader.hpp"

#include "BundleArchiveWriter.hpp"

#include <TempDir.hpp>
#include <ToolRun.hpp>

#include <gtest/gtest.h>

using cppmicroservices::loader::ArchiveEntry;
using cppmicroservices::loader::BundleArchiveReader;
using kestrel::testing::TempDir;

namespace {

// The literal is split after \x7f because a hex escape takes every hex digit that follows, and the
// E of ELF is one. The 3000 extra bytes push the archive well away from file offset 0.
const std::string kPrefix = std::string("\x7f" "ELF not really a library, just bytes in front\n") + std::string(3000, 'x');

// Makes a zip with Python's zipfile, written after kPrefix in the same file.
std::filesystem::path pythonArchive(const TempDir& dir, const std::string& name, const std::string& script)
{
    const std::filesystem::path file = dir.write(name, kPrefix);
    // Mode r+b keeps the prefix, and zipfile's mode w on an open file starts at the current
    // position, the end after the seek. The script's lines use z. z.close() writes the central
    // directory and the end record, so it must come before f.close().
    const std::string command = "python3 -c " + kestrel::testing::shellQuote(
        "import sys, zipfile\n"
        "f = open(sys.argv[1], 'r+b')\n"
        "f.seek(0, 2)\n"
        "z = zipfile.ZipFile(f, 'w')\n" + script + "\nz.close()\nf.close()\n") +
        " " + kestrel::testing::shellQuote(file.string());
    // EXPECT, not ASSERT: the ASSERT macros return without a value, which a function with a result
    // can't do.
    EXPECT_EQ(kestrel::testing::runTool(command, {file}), 0);
    return file;
}

std::string readEntry(BundleArchiveReader& reader, const std::string& name)
{
    const ArchiveEntry* entry = reader.find(name);
    EXPECT_NE(entry, nullptr) << name;
    std::string content;
    // A failed EXPECT does not end the function, so a missing entry needs this guard; the caller
    // then gets an empty string beside the reported failure.
    if (entry != nullptr) {
        EXPECT_TRUE(reader.read(*entry, content)) << reader.error();
    }
    return content;
}

TEST(BundleArchiveReader, ReadsAnArchiveAppendedToOtherBytes)
{
    TempDir dir;
    // Covers a deflated entry of 800 bytes, a stored one and a folder entry. The archive comment
    // contains the end record's signature, PK 05 06, so a backward search that took the first
    // match would stop inside the comment.
    const auto file = pythonArchive(dir, "lib.so",
        "z.writestr('b/manifest.json', '{\"k\": 1}' * 100, compress_type=zipfile.ZIP_DEFLATED)\n"
        "z.writestr('b/stored.txt', 'plain', compress_type=zipfile.ZIP_STORED)\n"
        "z.writestr('b/', '')\n"
        "z.comment = b'a comment holding PK\\x05\\x06 inside'");
    BundleArchiveReader reader;
    ASSERT_TRUE(reader.open(file.string())) << reader.error();
    ASSERT_EQ(reader.entries().size(), 3u);
    EXPECT_EQ(reader.entries()[0].name, "b/manifest.json");
    EXPECT_EQ(reader.entries()[2].name, "b/");
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        expected += "{\"k\": 1}";
    }
    EXPECT_EQ(readEntry(reader, "b/manifest.json"), expected);
    EXPECT_EQ(readEntry(reader, "b/stored.txt"), "plain");
    EXPECT_EQ(readEntry(reader, "b/"), "");
    EXPECT_EQ(reader.find("missing"), nullptr);
}

TEST(BundleArchiveReader, ReadsWhatOurWriterWrites)
{
    TempDir dir;
    plugins::bundle::BundleArchiveWriter writer("sym", "{ \"a\" : 1 }\n", 0);
    std::string archive;
    ASSERT_TRUE(writer.write(archive)) << writer.error();
    // The writer counts its offsets from the archive's first byte and knows nothing of the prefix,
    // so the reader has to make up for the prefix's length.
    const auto file = dir.write("lib.so", kPrefix + archive);
    BundleArchiveReader reader;
    ASSERT_TRUE(reader.open(file.string())) << reader.error();
    EXPECT_EQ(readEntry(reader, "sym/manifest.json"), "{ \"a\" : 1 }\n");
}

TEST(BundleArchiveReader, RefusesFilesWithoutAWellFormedArchiveAtTheEnd)
{
    TempDir dir;
    plugins::bundle::BundleArchiveWriter writer("sym", "{}", 0);
    std::string archive;
    ASSERT_TRUE(writer.write(archive));
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The end record is the last 22 bytes when the archive has no comment. Its directory offset
    // field begins at byte 16 of it, hence size - 6, and the last row sets that field to
    // 0x7fffffff, far past the end of the file.
    const Case cases[] = {
        {"empty", ""},
        {"no archive", kPrefix},
        {"cut end record", kPrefix + archive.substr(0, archive.size() - 1)},
        {"trailing bytes", kPrefix + archive + "junk"},
        {"directory offset beyond the record", std::string(archive).replace(archive.size() - 6, 4, "\xff\xff\xff\x7f", 4)},
    };
    for (const Case& c : cases) {
        const auto file = dir.write(c.name, c.bytes);
        BundleArchiveReader reader;
        EXPECT_FALSE(reader.open(file.string())) << c.name;
        EXPECT_NE(reader.error().find(file.string()), std::string::npos) << c.name << ": " << reader.error();
    }
    BundleArchiveReader reader;
    EXPECT_FALSE(reader.open((dir / "does-not-exist").string()));
}

TEST(BundleArchiveReader, RefusesAnEntryWhoseContentDoesNotMatchItsCrc)
{
    TempDir dir;
    const auto file = pythonArchive(dir, "lib.so", "z.writestr('b/x.txt', 'original', compress_type=zipfile.ZIP_STORED)");
    std::string bytes = kestrel::testing::readFile(file);
    const std::size_t content = bytes.find("original");
    ASSERT_NE(content, std::string::npos);
    // Stored content lies in the file as it is, so it can be found by searching. Changing one
    // letter keeps every length and offset, which leaves the checksum as the only mismatch.
    bytes[content] = 'O';
    dir.write("lib.so", bytes);
    BundleArchiveReader reader;
    ASSERT_TRUE(reader.open(file.string())) << reader.error();
    std::string text;
    EXPECT_FALSE(reader.read(reader.entries().at(0), text));
    EXPECT_NE(reader.error().find("CRC"), std::string::npos) << reader.error();
}

TEST(BundleArchiveReader, RefusesMethodsOtherThanStoredAndDeflated)
{
    TempDir dir;
    const auto file = pythonArchive(dir, "lib.so", "z.writestr('b/x.txt', 'data' * 50, compress_type=zipfile.ZIP_BZIP2)");
    BundleArchiveReader reader;
    ASSERT_TRUE(reader.open(file.string())) << reader.error();
    std::string text;
    // 12 is zip's number for bzip2. The archive still opens and lists the entry; the method
    // matters only once its content is read.
    EXPECT_FALSE(reader.read(reader.entries().at(0), text));
    EXPECT_NE(reader.error().find("method 12"), std::string::npos) << reader.error();
}

}  // namespace

// Our writer's archive of one manifest, with the little-endian value put
// into width bytes at offset from the start of the record named by where.
struct Patch {
    enum class Record { None, FirstCentralEntry, EndRecord };
    Record where;
    std::size_t offset;
    std::size_t width;
    std::uint32_t value;
};

std::string patchedArchive(const std::string& manifest, const Patch& patch)
{
    plugins::bundle::BundleArchiveWriter writer("sym", manifest, 0);
    std::string archive;
    EXPECT_TRUE(writer.write(archive)) << writer.error();
    constexpr std::size_t kEndRecordSize = 22;
    constexpr std::size_t kDirectoryOffsetField = 16;
    const std::size_t endRecord = archive.size() - kEndRecordSize;
    std::size_t start = endRecord;
    if (patch.where == Patch::Record::FirstCentralEntry) {
        // Reads the low two of the field's four bytes, enough while the directory starts below
        // 65536, as it does with the 10-byte manifests patched here. Bytes 34 12 give 0x1234; the
        // unsigned casts keep bytes above 0x7f from becoming negative.
        start = static_cast<unsigned char>(archive[endRecord + kDirectoryOffsetField]) |
                static_cast<unsigned char>(archive[endRecord + kDirectoryOffsetField + 1]) << 8;
    }
    if (patch.where != Patch::Record::None) {
        for (std::size_t i = 0; i < patch.width; ++i) {
            // Lowest byte first: 0x0809 with width 2 is written as 09 08.
            archive[start + patch.offset + i] = static_cast<char>((patch.value >> (8 * i)) & 0xFF);
        }
    }
    return kPrefix + archive;
}

struct LimitCase {
    const char* name;
    std::size_t manifestSize;
    Patch patch;
    const char* refusal;  // null when the manifest reads back whole
};

// Each refusal of the reader with a row exactly on its limit and one past it.
TEST(BundleArchiveReader, LimitsHoldExactlyAtTheirBoundaries)
{
    using R = Patch::Record;
    constexpr std::size_t kMax = BundleArchiveReader::kMaxEntrySize;
    // Byte positions inside a record: kFlags in a central directory entry, the other three in the
    // end record.
    constexpr std::size_t kFlags = 8, kDisk = 4, kDirectoryDisk = 6, kEntriesOnDisk = 8;
    // Bit 0 of the flags means encrypted, so 0x0809 is refused for that bit alone while 0x0008
    // passes. The writer's archive has two entries, so a count of 2 on this disk agrees with the
    // total and 1 does not.
    const LimitCase cases[] = {
        {"flags 0", 10, {R::FirstCentralEntry, kFlags, 2, 0x0000}, nullptr},
        {"encrypted", 10, {R::FirstCentralEntry, kFlags, 2, 0x0001}, "encrypted"},
        {"data descriptor flag only", 10, {R::FirstCentralEntry, kFlags, 2, 0x0008}, nullptr},
        {"encrypted with other flags", 10, {R::FirstCentralEntry, kFlags, 2, 0x0809}, "encrypted"},
        {"disk 0", 10, {R::EndRecord, kDisk, 2, 0}, nullptr},
        {"disk 1", 10, {R::EndRecord, kDisk, 2, 1}, "multi-disk"},
        {"directory on disk 1", 10, {R::EndRecord, kDirectoryDisk, 2, 1}, "multi-disk"},
        {"two entries on this disk", 10, {R::EndRecord, kEntriesOnDisk, 2, 2}, nullptr},
        {"one entry on this disk of two", 10, {R::EndRecord, kEntriesOnDisk, 2, 1}, "multi-disk"},
        {"entry of the largest size", kMax, {R::None, 0, 0, 0}, nullptr},
        {"entry one byte larger", kMax + 1, {R::None, 0, 0, 0}, "entry too large"},
    };
    for (const LimitCase& c : cases) {
        TempDir dir;
        const std::string manifest(c.manifestSize, '{');
        const auto file = dir.write("lib.so", patchedArchive(manifest, c.patch));
        BundleArchiveReader reader;
        std::string content;
        // Any of the three steps may refuse, and error() tells which reason applied. The order
        // also keeps a null entry from being dereferenced.
        const bool ok = reader.open(file.string()) && reader.find("sym/manifest.json") != nullptr &&
                        reader.read(*reader.find("sym/manifest.json"), content);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(ok) << c.name << ": " << reader.error();
            EXPECT_EQ(content, manifest) << c.name;
        } else {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_NE(reader.error().find(c.refusal), std::string::npos) << c.name << ": " << reader.error();
        }
    }
}
