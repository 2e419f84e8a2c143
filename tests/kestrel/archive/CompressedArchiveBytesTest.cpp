#include <kestrel/archive/CompressedArchiveBytes.hpp>

#include "MemoryBytes.hpp"
#include "TempDir.hpp"
#include "ToolRun.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using kestrel::archive::ByteCursor;
using kestrel::archive::ByteShortfall;
using kestrel::archive::CompressedArchiveBytes;
using kestrel::archive::Compression;
using kestrel::archive::SeekIndex;
using kestrel::archive::SeekPoint;
using kestrel::testing::MemoryBytes;
using kestrel::testing::readFile;
using kestrel::testing::runTool;
using kestrel::testing::shellQuote;
using kestrel::testing::TempDir;

// A compressed copy of the test tree's tar, made by a tool, and the command
// whose output is its decompressed bytes as that format's own tool gives them.
struct Fixture {
    const char* name;
    Compression format;
    const char* make;
    const char* oracle;
    // Whether the tool writes more than one seek point's worth of units for
    // this tree: then the index must hold more than the start.
    bool manyPoints;
};

void PrintTo(const Fixture& fixture, std::ostream* out) { *out << fixture.name; }

// Each command runs in the fixture folder, which holds plain.tar and src/.
const Fixture kFixtures[] = {
    {"gzip", Compression::Gzip, "gzip -6 -n -c plain.tar > out", "gzip -dc out", true},
    {"tar -z", Compression::Gzip, "tar -C src -czf out .", "gzip -dc out", true},
    {"pigz", Compression::Gzip, "pigz -p 4 -c plain.tar > out", "gzip -dc out", true},
    {"bgzip", Compression::Gzip, "bgzip -c plain.tar > out", "gzip -dc out", true},
    {"joined gzip members", Compression::Gzip,
     "head -c 700001 plain.tar | gzip -c > out && tail -c +700002 plain.tar | gzip -1 -c >> out", "gzip -dc out", true},
    {"zstd", Compression::Zstd, "zstd -q -3 -c plain.tar > out", "zstd -dc out", false},
    {"tar --zstd", Compression::Zstd, "tar -C src --zstd -cf out .", "zstd -dc out", false},
    {"pzstd", Compression::Zstd, "pzstd -q -p 4 -1 -c plain.tar > out", "zstd -dc out", true},
    {"xz", Compression::Xz, "xz -c plain.tar > out", "xz -dc out", false},
    {"tar -J", Compression::Xz, "tar -C src -cJf out .", "xz -dc out", false},
    {"xz -T4 blocks", Compression::Xz, "xz -T4 --block-size=256KiB -c plain.tar > out", "xz -dc out", true},
    {"joined xz streams", Compression::Xz,
     "head -c 700001 plain.tar | xz -c > out && tail -c +700002 plain.tar | xz -1 --check=sha256 -c >> out",
     "xz -dc out", true},
};

bool Supported(Compression format)
{
#if defined(KESTREL_ZSTD_XZ)
    return format != Compression::None;
#else
    return format == Compression::Gzip;
#endif
}

// About 3 MiB of files: text of a small vocabulary, as sources are, and a
// less compressible binary, as libraries are, so gzip makes several spans.
void WriteTree(const TempDir& dir)
{
    static const char* const kWords[] = {"int", "return", "const", "std::vector", "buffer", "offset", "size",
                                         "if", "for", "while", "archive", "member", "//", "{", "}", ";"};
    std::mt19937 random(21);
    for (int file = 0; file < 40; ++file) {
        std::string text;
        const std::size_t length = 2000 + random() % 120000;
        while (text.size() < length) {
            text += kWords[random() % (sizeof kWords / sizeof kWords[0])];
            text += random() % 9 == 0 ? '\n' : ' ';
        }
        dir.write("src/dir" + std::to_string(file % 5) + "/file" + std::to_string(file) + ".cpp", text);
    }
    std::string binary(700000, '\0');
    for (std::size_t i = 0; i < binary.size(); ++i) {
        binary[i] = static_cast<char>(random() % 7 == 0 ? random() : i / 4096);
    }
    dir.write("src/lib/libthing.so", binary);
}

class CompressedBytes : public ::testing::TestWithParam<Fixture> {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir();
        WriteTree(*dir_);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    // The fixture's compressed bytes and, in plain, what its format's tool
    // decompresses them to.
    std::string Make(const Fixture& fixture, std::string& plain) const
    {
        // Every tool runs inside the test, not in SetUpTestSuite, which each
        // case's process runs again: its records would be shared.
        const std::string folder = shellQuote(dir_->path().string());
        EXPECT_EQ(runTool("cd " + folder + " && tar -C src -cf plain.tar .", {*dir_ / "plain.tar"}), 0);
        EXPECT_EQ(runTool("cd " + folder + " && rm -f out && " + fixture.make, {*dir_ / "out"}), 0) << fixture.make;
        EXPECT_EQ(runTool("cd " + folder + " && " + fixture.oracle + " > out.plain", {*dir_ / "out.plain"}), 0);
        plain = readFile(*dir_ / "out.plain");
        return readFile(*dir_ / "out");
    }

    static TempDir* dir_;
};

TempDir* CompressedBytes::dir_ = nullptr;

std::shared_ptr<const MemoryBytes> InMemory(std::string bytes)
{
    return std::make_shared<const MemoryBytes>(std::move(bytes));
}

// Reads the whole stream through the scan cursor in order, as the tar scan
// does: header blocks, and larger runs between them. Gives what was read and
// the last shortfall.
std::string ScanAll(CompressedArchiveBytes& bytes, ByteShortfall& shortfall)
{
    std::unique_ptr<ByteCursor> cursor = bytes.NewScanCursor();
    std::string out;
    std::vector<char> buffer(100000);
    std::mt19937 random(7);
    for (;;) {
        const std::size_t want = random() % 2 == 0 ? 512 : 1 + random() % buffer.size();
        const std::size_t got = cursor->ReadAt(out.size(), buffer.data(), want);
        out.append(buffer.data(), got);
        if (got < want) {
            shortfall = cursor->Shortfall();
            return out;
        }
    }
}

// While it lives, gzip reads from seek points take zlib (KESTREL_ISAL=0)
// on builds where ISA-L would serve them.
class ZlibOnly {
public:
#if defined(_WIN32)
    ZlibOnly() { _putenv_s("KESTREL_ISAL", "0"); }
    ~ZlibOnly() { _putenv_s("KESTREL_ISAL", ""); }
#else
    ZlibOnly() { setenv("KESTREL_ISAL", "0", 1); }
    ~ZlibOnly() { unsetenv("KESTREL_ISAL"); }
#endif
    ZlibOnly(const ZlibOnly&) = delete;
    ZlibOnly& operator=(const ZlibOnly&) = delete;
};

// Random reads through three cursors taken in turn, each compared with the
// plain bytes: short hops forward, jumps back, far jumps ahead.
void ExpectRandomReads(const CompressedArchiveBytes& bytes, const std::string& plain)
{
    std::unique_ptr<ByteCursor> cursors[] = {bytes.NewCursor(), bytes.NewCursor(), bytes.NewCursor()};
    std::uint64_t next[3] = {0, 0, 0};
    std::mt19937_64 random(99);
    std::vector<char> buffer(70000);
    for (int read = 0; read < 120; ++read) {
        const int which = read % 3;
        const std::uint64_t offset = random() % 4 == 0 ? next[which] : random() % (plain.size() + 10);
        const std::size_t size = 1 + random() % buffer.size();
        const std::size_t got = cursors[which]->ReadAt(offset, buffer.data(), size);
        const std::size_t expected = offset >= plain.size() ? 0 : std::min<std::uint64_t>(size, plain.size() - offset);
        ASSERT_EQ(got, expected) << "read " << read << " at " << offset;
        ASSERT_EQ(std::string(buffer.data(), got), plain.substr(offset, got)) << "read " << read << " at " << offset;
        EXPECT_EQ(cursors[which]->Shortfall(), got < size ? ByteShortfall::End : ByteShortfall::None);
        next[which] = offset + got;
    }
}

TEST_P(CompressedBytes, ScanGivesTheStreamAndCursorsReadAnywhere)
{
    const Fixture& fixture = GetParam();
    if (!Supported(fixture.format)) {
        GTEST_SKIP() << "this build has no decoder for the format";
    }
    std::string plain;
    const std::string compressed = Make(fixture, plain);
    ASSERT_GT(plain.size(), std::size_t{2} << 20);
    std::unique_ptr<CompressedArchiveBytes> bytes = CompressedArchiveBytes::ForScan(InMemory(compressed), fixture.format);
    ASSERT_NE(bytes, nullptr);
    ByteShortfall shortfall = ByteShortfall::None;
    const std::string scanned = ScanAll(*bytes, shortfall);
    EXPECT_EQ(shortfall, ByteShortfall::End);
    ASSERT_EQ(scanned.size(), plain.size());
    ASSERT_TRUE(scanned == plain);
    const SeekIndex& index = bytes->Index();
    EXPECT_EQ(index.uncompressedSize, plain.size());
    EXPECT_EQ(index.damageOffset, SeekIndex::kNoDamage);
    if (fixture.manyPoints) {
        EXPECT_GT(index.points.size(), 1u);
    }
    ExpectRandomReads(*bytes, plain);
    if (fixture.format == Compression::Gzip) {
        // Once more with every read on zlib, where ISA-L serves them.
        ZlibOnly zlib;
        ExpectRandomReads(*bytes, plain);
    }

    // The saved form serves the same reads.
    std::unique_ptr<CompressedArchiveBytes> loaded = CompressedArchiveBytes::FromIndex(InMemory(compressed), index);
    ASSERT_NE(loaded, nullptr);
    ExpectRandomReads(*loaded, plain);
}

// A copy cut short, and one with a byte flipped in the middle of its
// compressed data: every byte given is exact, the damage is found where the
// scan meets it, and no cursor reads past it.
TEST_P(CompressedBytes, DamageKeepsWhatLiesBeforeIt)
{
    const Fixture& fixture = GetParam();
    if (!Supported(fixture.format)) {
        GTEST_SKIP() << "this build has no decoder for the format";
    }
    std::string plain;
    const std::string compressed = Make(fixture, plain);
    std::string flipped = compressed;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x10);
    const std::string copies[] = {compressed.substr(0, compressed.size() * 3 / 5), flipped};
    for (const std::string& copy : copies) {
        SCOPED_TRACE(&copy == &copies[0] ? "cut short" : "byte flipped");
        std::unique_ptr<CompressedArchiveBytes> bytes = CompressedArchiveBytes::ForScan(InMemory(copy), fixture.format);
        ASSERT_NE(bytes, nullptr);
        ByteShortfall shortfall = ByteShortfall::None;
        const std::string scanned = ScanAll(*bytes, shortfall);
        EXPECT_EQ(shortfall, ByteShortfall::Damaged);
        const std::uint64_t damage = bytes->Index().damageOffset;
        ASSERT_LT(damage, plain.size());
        ASSERT_LE(damage, scanned.size());
        EXPECT_TRUE(scanned.compare(0, damage, plain, 0, damage) == 0);
        if (fixture.manyPoints && &copy == &copies[0]) {
            EXPECT_GT(damage, 0u) << "what came before the cut is readable";
        }

        std::unique_ptr<ByteCursor> cursor = bytes->NewCursor();
        std::vector<char> buffer(4096);
        if (damage > 0) {
            const std::uint64_t before = damage - std::min<std::uint64_t>(damage, 100);
            const std::size_t got = cursor->ReadAt(before, buffer.data(), buffer.size());
            EXPECT_EQ(got, damage - before);
            EXPECT_EQ(cursor->Shortfall(), ByteShortfall::Damaged);
            EXPECT_EQ(std::string(buffer.data(), got), plain.substr(before, got));
        }
        EXPECT_EQ(cursor->ReadAt(damage + 10, buffer.data(), buffer.size()), 0u);
        EXPECT_EQ(cursor->Shortfall(), ByteShortfall::Damaged);
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, CompressedBytes, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

// A gzip window point whose bits or window are made up decodes as damage or
// as wrong bytes, never past its buffers; an index that breaks the form's
// rules is refused before any read.
TEST(SeekIndexForm, UnusableIndexesAreRefused)
{
    auto base = [] {
        SeekIndex index;
        index.format = Compression::Gzip;
        index.points.emplace_back();
        SeekPoint later;
        later.compressedOffset = 100;
        later.uncompressedOffset = 1000;
        later.bits = 3;
        later.window = {1, 2, 3};
        index.points.push_back(later);
        return index;
    };
    EXPECT_NE(CompressedArchiveBytes::FromIndex(InMemory("x"), base()), nullptr);
    struct Case {
        const char* what;
        void (*spoil)(SeekIndex&);
    };
    const Case cases[] = {
        {"no format", [](SeekIndex& i) { i.format = Compression::None; }},
        {"no points", [](SeekIndex& i) { i.points.clear(); }},
        {"first point not at 0", [](SeekIndex& i) { i.points[0].uncompressedOffset = 5; }},
        {"points out of order", [](SeekIndex& i) { i.points[1].uncompressedOffset = 0; }},
        {"compressed offsets out of order", [](SeekIndex& i) { i.points[1].compressedOffset = 0; }},
        {"eight bits", [](SeekIndex& i) { i.points[1].bits = 8; }},
        {"bits without a window", [](SeekIndex& i) { i.points[1].window.clear(); }},
        {"window too large", [](SeekIndex& i) { i.points[1].window.assign(SeekIndex::kMaxWindow * 2, 0); }},
        {"window on a zstd point", [](SeekIndex& i) { i.format = Compression::Zstd; }},
        {"length before the last point", [](SeekIndex& i) { i.uncompressedSize = 999; }},
    };
    for (const Case& c : cases) {
        SeekIndex index = base();
        c.spoil(index);
        EXPECT_EQ(CompressedArchiveBytes::FromIndex(InMemory("x"), index), nullptr) << c.what;
    }

    // A well-formed point whose window is no deflate data gives damage.
    std::unique_ptr<CompressedArchiveBytes> bytes = CompressedArchiveBytes::FromIndex(InMemory(std::string(200, 'x')), base());
    std::unique_ptr<ByteCursor> cursor = bytes->NewCursor();
    char buffer[16];
    EXPECT_EQ(cursor->ReadAt(1000, buffer, sizeof buffer), 0u);
    EXPECT_EQ(cursor->Shortfall(), ByteShortfall::Damaged);
}

}  // namespace

namespace {

TEST(CompressionMagic, FirstBytesNameTheFormat)
{
    const Compression zstdOrNone = Supported(Compression::Zstd) ? Compression::Zstd : Compression::None;
    const Compression xzOrNone = Supported(Compression::Xz) ? Compression::Xz : Compression::None;
    const struct {
        std::string first;
        Compression format;
    } cases[] = {
        {std::string("\x1F\x8B\x08\x00", 4), Compression::Gzip},
        {std::string("\x28\xB5\x2F\xFD\x04", 5), zstdOrNone},
        {std::string("\x50\x2A\x4D\x18\x04\x00", 6), zstdOrNone},
        {std::string("\x5F\x2A\x4D\x18", 4), zstdOrNone},
        {std::string("\x60\x2A\x4D\x18", 4), Compression::None},
        {std::string("\xFD" "7zXZ\x00\x00", 7), xzOrNone},
        {std::string("\xFD" "7zXZ", 5), Compression::None},
        {std::string("\x1F", 1), Compression::None},
        {"", Compression::None},
        {std::string("ustar\x00", 6), Compression::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompressedArchiveBytes::FormatOf(MemoryBytes(c.first)), c.format) << testing::PrintToString(c.first);
    }
}

}  // namespace
