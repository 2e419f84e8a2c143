// Compressed archives opened as archives: members listed and read as GNU
// tar lists and extracts them, through MCTT_TarFile and through the addresses
// of io_fopen and io_listDir; damaged copies keep the members before the
// damage and fail reads after it.

#include <kestrel/archive/MCTT_TarFile.hpp>
#include <kestrel/streams/MCTT_iostream.hpp>

#include <TempDir.hpp>
#include <ToolRun.hpp>

#include <fl/i18n/string_conversion.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kestrel::testing::readFile;
using kestrel::testing::runTool;
using kestrel::testing::shellQuote;
using kestrel::testing::TempDir;

kestrel::ustring U(const std::string& utf8) { return fl::i18n::to_ustring(utf8.c_str()); }
kestrel::path PathOf(const std::string& file) { return kestrel::path(U(file), true); }

struct Wrapping {
    const char* name;
    // Run in the fixture folder, which holds tree.tar and src/; makes the file named by the archive field.
    const char* make;
    const char* archive;
    bool needsZstdXz;
};

void PrintTo(const Wrapping& wrapping, std::ostream* out) { *out << wrapping.name; }

const Wrapping kWrappings[] = {
    {"tar -z", "tar -C src -czf pack.tar.gz .", "pack.tar.gz", false},
    {"pigz", "pigz -p 4 -c tree.tar > pack.tgz", "pack.tgz", false},
    {"bgzip", "bgzip -c tree.tar > pack.tar.gz", "pack.tar.gz", false},
    {"joined gzip members", "head -c 300000 tree.tar | gzip -c > pack.tar.gz && tail -c +300001 tree.tar | gzip -c >> pack.tar.gz",
     "pack.tar.gz", false},
    {"gzip named .tar", "gzip -c tree.tar > pack.tar", "pack.tar", false},
    {"tar --zstd", "tar -C src --zstd -cf pack.tar.zst .", "pack.tar.zst", true},
    {"pzstd", "pzstd -q -p 4 -1 -c tree.tar > pack.tzst", "pack.tzst", true},
    {"tar -J", "tar -C src -cJf pack.tar.xz .", "pack.tar.xz", true},
    {"xz -T4 blocks", "xz -T4 --block-size=64KiB -c tree.tar > pack.txz", "pack.txz", true},
};

// The Windows build has no libzstd or liblzma.
bool Supported(const Wrapping& wrapping)
{
#if defined(_WIN32)
    return !wrapping.needsZstdXz;
#else
    static_cast<void>(wrapping);
    return true;
#endif
}

// A small tree: sources in folders, one member of several spans, an empty one.
void WriteTree(const TempDir& dir)
{
    std::mt19937 random(3);
    for (int i = 0; i < 30; ++i) {
        std::string text;
        const std::size_t length = 100 + random() % 30000;
        while (text.size() < length) {
            text += "line " + std::to_string(random() % 1000) + " of file " + std::to_string(i) + "\n";
        }
        dir.write("src/d" + std::to_string(i % 4) + "/sub/f" + std::to_string(i) + ".txt", text);
    }
    std::string big;
    while (big.size() < 1500000) {
        big += std::to_string(random()) + ' ';
    }
    dir.write("src/big.bin", big);
    dir.write("src/empty", "");
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Reads a member whole through io_fopen; false when it does not open or a read fails.
bool ReadAddress(const std::string& address, std::string& out)
{
    MCTT_iostream stream;
    if (stream.io_fopen(PathOf(address), "rb") != MCTT_iostream::kOpened) {
        return false;
    }
    out.clear();
    char buffer[8192];
    for (std::size_t got; (got = stream.io_fread(buffer, 1, sizeof buffer)) > 0;) {
        out.append(buffer, got);
    }
    const bool failed = stream.io_ferror() != 0;
    stream.io_fclose();
    return !failed;
}

class CompressedTarFile : public ::testing::TestWithParam<Wrapping> {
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
    void SetUp() override
    {
        if (!Supported(GetParam())) {
            GTEST_SKIP() << "this build reads gzip archives only";
        }
    }
    static std::string Folder() { return shellQuote(dir_->path().string()); }

    // Makes the wrapping's archive; names and contents as GNU tar lists and
    // extracts them, regular files only, in archive order.
    std::string Make(const Wrapping& wrapping, std::vector<std::string>& names, std::vector<std::string>& contents)
    {
        // Every tool runs inside the test, not in SetUpTestSuite, which each
        // case's process runs again: its records would be shared.
        const std::string archive = (*dir_ / wrapping.archive).string();
        EXPECT_EQ(runTool("cd " + Folder() + " && tar -C src -cf tree.tar .", {*dir_ / "tree.tar"}), 0);
        EXPECT_EQ(runTool("cd " + Folder() + " && rm -f pack.* && " + wrapping.make, {archive}), 0);
        const std::string list = (*dir_ / "names.txt").string();
        EXPECT_EQ(runTool("tar -tf " + shellQuote(archive) + " | grep -v '/$' > " + shellQuote(list), {list}), 0);
        names = Lines(readFile(list));
        const std::filesystem::path out = *dir_ / "extracted";
        std::vector<std::filesystem::path> made;
        for (const std::string& name : names) {
            made.push_back(out / name);
        }
        EXPECT_EQ(runTool("rm -rf " + shellQuote(out.string()) + " && mkdir " + shellQuote(out.string()) +
                              " && tar -C " + shellQuote(out.string()) + " -xf " + shellQuote(archive),
                          made),
                  0);
        contents.clear();
        for (const std::filesystem::path& file : made) {
            contents.push_back(readFile(file));
        }
        return archive;
    }

    static TempDir* dir_;
};

TempDir* CompressedTarFile::dir_ = nullptr;

TEST_P(CompressedTarFile, MembersListAndReadAsGnuTarGivesThem)
{
    const Wrapping& wrapping = GetParam();
    std::vector<std::string> names;
    std::vector<std::string> contents;
    const std::string archive = Make(wrapping, names, contents);
    ASSERT_GT(names.size(), 30u);

    MCTT_TarFile tar;
    ASSERT_EQ(tar.Open(PathOf(archive)), 0);
    EXPECT_EQ(tar.GetScanEnd().kind, MCTT_ScanEndKind::EndBlocks);
    std::set<kestrel::ustring> top;
    EXPECT_GT(tar.ListTarDir(U(""), top), 0);
    EXPECT_EQ(top.count(U("big.bin")), 1u);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::int32_t id = tar.lfopen(U(names[i]), "rb");
        ASSERT_NE(id, 0) << names[i];
        std::string got(contents[i].size() + 1, '\0');
        EXPECT_EQ(tar.lfread(got.data(), 1, got.size(), id), contents[i].size()) << names[i];
        got.resize(contents[i].size());
        EXPECT_TRUE(got == contents[i]) << names[i];
        tar.lfclose(id);
    }

    // Seeks within the large member, back and forth, against GNU tar's bytes.
    const auto big = std::find(names.begin(), names.end(), "./big.bin") - names.begin();
    ASSERT_LT(static_cast<std::size_t>(big), names.size());
    const std::string& bigBytes = contents[static_cast<std::size_t>(big)];
    const std::int32_t a = tar.lfopen(U("./big.bin"), "rb");
    const std::int32_t b = tar.lfopen(U("./big.bin"), "rb");
    std::mt19937 random(11);
    for (int step = 0; step < 40; ++step) {
        const std::int32_t id = step % 2 == 0 ? a : b;
        const std::uint64_t at = random() % bigBytes.size();
        ASSERT_EQ(tar.lfseek(id, at, MCTT_TarFile::kSeekFromStart), 0);
        char piece[3000];
        const std::uint64_t got = tar.lfread(piece, 1, sizeof piece, id);
        ASSERT_EQ(std::string(piece, got), bigBytes.substr(at, sizeof piece)) << "at " << at;
    }

    // Through addresses: the compressed marker, and ".tar#" whatever the file holds.
    std::string read;
    EXPECT_TRUE(ReadAddress(archive + "#" + names[1], read));
    EXPECT_TRUE(read == contents[1]);
    MCTT_iostream lister;
    std::set<kestrel::ustring> folder;
    EXPECT_GT(lister.io_listDir(PathOf(archive + "#d1"), folder), 0);
    EXPECT_EQ(folder, (std::set<kestrel::ustring>{U("sub")}));
}

// A copy cut short and one with a byte flipped past its middle: the scan
// says the compressed data is damaged, members read whole are GNU tar's, and
// from the first member that does not read whole on, none does, and a
// stream over it reports the error.
TEST_P(CompressedTarFile, DamagedCopiesKeepTheMembersBeforeTheDamage)
{
    const Wrapping& wrapping = GetParam();
    std::vector<std::string> names;
    std::vector<std::string> contents;
    const std::string archive = Make(wrapping, names, contents);
    const std::string whole = readFile(archive);
    std::string flipped = whole;
    flipped[whole.size() * 2 / 3] = static_cast<char>(flipped[whole.size() * 2 / 3] ^ 0x04);
    const std::string copies[] = {whole.substr(0, whole.size() * 3 / 5), flipped};
    int copy = 0;
    for (const std::string& bytes : copies) {
        SCOPED_TRACE(copy == 0 ? "cut short" : "byte flipped");
        const std::string damaged = dir_->write("damaged-" + std::to_string(copy++) + "-" + wrapping.archive, bytes).string();
        MCTT_TarFile tar;
        ASSERT_EQ(tar.Open(PathOf(damaged)), 0);
        EXPECT_EQ(tar.GetScanEnd().kind, MCTT_ScanEndKind::Damaged);
        std::size_t whole = 0;
        bool failed = false;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::int32_t id = tar.lfopen(U(names[i]), "rb");
            std::string got(contents[i].size(), '\0');
            const bool read = id != 0 && tar.lfread(got.data(), 1, got.size(), id) == got.size();
            if (id != 0) {
                tar.lfclose(id);
            }
            if (read && !failed) {
                EXPECT_TRUE(got == contents[i]) << names[i];
                ++whole;
            } else {
                EXPECT_FALSE(read && !contents[i].empty()) << names[i] << " reads after a member that did not";
                failed = true;
            }
        }
        EXPECT_TRUE(failed);
        if (copy == 1) {
            EXPECT_GT(whole, 0u) << "the members before the cut read";
            std::string read;
            EXPECT_FALSE(ReadAddress(damaged + "#" + names.back(), read));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, CompressedTarFile, ::testing::ValuesIn(kWrappings),
                         [](const ::testing::TestParamInfo<Wrapping>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

}  // namespace

namespace {

// With an index folder, the second open of a compressed archive takes the
// saved members and seek points: no decoding at open, so a copy whose middle
// changed behind an unchanged identity still reports the first scan's end,
// and members read from the saved points.
TEST(CompressedTarFileSavedIndex, SecondOpenTakesTheSavedSeekPoints)
{
    TempDir dir;
    TempDir cache;
    std::string big;
    std::mt19937 random(5);
    while (big.size() < 3000000) {
        big += std::to_string(random()) + '\n';
    }
    dir.write("src/a.txt", "first member\n");
    dir.write("src/big.txt", big);
    dir.write("src/z.txt", "last member\n");
    const std::string archive = (dir / "pack.tar.gz").string();
    ASSERT_EQ(runTool("tar -C " + shellQuote((dir / "src").string()) + " -czf " + shellQuote(archive) +
                          " a.txt big.txt z.txt",
                      {archive}),
              0);
    MCTT_TarFile::SetIndexFolder(PathOf(cache.path().string()));
    const auto readWhole = [&](const char* name, std::string& out) {
        MCTT_TarFile tar;
        EXPECT_EQ(tar.Open(PathOf(archive)), 0);
        const std::int32_t id = tar.lfopen(U(name), "rb");
        out.assign(4000000, '\0');
        out.resize(id != 0 ? tar.lfread(out.data(), 1, out.size(), id) : 0);
        return tar.GetScanEnd().kind;
    };
    std::string got;
    EXPECT_EQ(readWhole("z.txt", got), MCTT_ScanEndKind::EndBlocks);
    EXPECT_FALSE(std::filesystem::is_empty(cache.path())) << "the first open saves its index";
#if defined(_WIN32)
    MCTT_TarFile::SetIndexFolder(kestrel::path());
    GTEST_SKIP() << "a file rewritten in place keeping its identity is checked on the Linux leg only";
#endif

    // Change a byte in the middle, keeping the size and the modification time.
    const auto stamp = std::filesystem::last_write_time(archive);
    std::string bytes = readFile(archive);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    dir.write("pack.tar.gz", bytes);
    std::filesystem::last_write_time(archive, stamp);
    EXPECT_EQ(readWhole("z.txt", got), MCTT_ScanEndKind::EndBlocks) << "a fresh scan would find the damage";
    EXPECT_EQ(got, "last member\n");
    EXPECT_EQ(readWhole("a.txt", got), MCTT_ScanEndKind::EndBlocks);
    EXPECT_EQ(got, "first member\n");
    MCTT_TarFile::SetIndexFolder(kestrel::path());
}

}  // namespace
