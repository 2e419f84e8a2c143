// The kestrel tool run as a user runs it, on fixtures made at test time by
// GNU tar and gzip, which also judge what it writes (tar -xOf, tar -tf, zcat).
// The Windows build runs the tool through cmd.exe under Wine and takes the
// fixtures and verdicts from the tools' recorded runs on Linux.

#include "TempDir.hpp"
#include "ToolRun.hpp"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using kestrel::testing::judgeWithTool;
using kestrel::testing::readFile;
using kestrel::testing::runTool;
using kestrel::testing::shellQuote;
using kestrel::testing::TempDir;

namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

#if defined(_WIN32)
// The standard library makes no symbolic links there, so src/ has no link.txt.
constexpr bool kFolderHasLink = false;
#else
constexpr bool kFolderHasLink = true;
#endif

constexpr std::size_t kBigMemberSize = 3 * 1024 * 1024 + 17;  // more than one of the tool's copy blocks

// Bytes no text decoder would pass unchanged: every byte value, CR LF, a NUL.
std::string everyByte()
{
    std::string bytes;
    for (int round = 0; round < 3; ++round) {
        for (int b = 0; b < 256; ++b) {
            bytes += static_cast<char>(b);
        }
        bytes += "\r\n";
    }
    return bytes;
}

std::string pseudoRandom(std::size_t size)
{
    std::string bytes(size, '\0');
    unsigned state = 12345;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::vector<std::string> sortedLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The paths and every folder above them ("a/" for "a/b"), sorted and once each.
std::vector<std::string> withFoldersAbove(const std::vector<std::string>& paths)
{
    std::set<std::string> all(paths.begin(), paths.end());
    for (const std::string& path : paths) {
        for (std::size_t slash = path.find('/', 1); slash != std::string::npos && slash + 1 < path.size();
             slash = path.find('/', slash + 1)) {
            all.insert(path.substr(0, slash + 1));
        }
    }
    return {all.begin(), all.end()};
}

// A path as listings give it: without empty and "." components, a folder's
// trailing slash kept ("docs/" for "./docs/", "" for "./").
std::string plainPath(const std::string& path)
{
    std::string plain;
    std::istringstream components(path);
    for (std::string component; std::getline(components, component, '/');) {
        if (!component.empty() && component != ".") {
            plain += (plain.empty() ? "" : "/") + component;
        }
    }
    return !plain.empty() && path.back() == '/' ? plain + "/" : plain;
}

std::string toolProgram()
{
#if defined(_WIN32)
    // The build names it by its path on the build machine, a path without a
    // drive here.
    return std::filesystem::absolute(KESTREL_TOOL).make_preferred().string();
#else
    return KESTREL_TOOL;
#endif
}

// Runs the tool with arguments already quoted for the shell, its standard
// output and error going to files in scratch; before is shell text run first
// in the same shell (a ulimit, a cd): POSIX shell text on Linux, cmd.exe text
// on Windows. Standard error keeps the system's line ends; they are given as
// line feeds.
Outcome runKestrel(const TempDir& scratch, const std::string& arguments, const std::string& before = "")
{
    const std::string out = (scratch / "stdout").string();
    const std::string err = (scratch / "stderr").string();
#if defined(_WIN32)
    // cmd.exe drops the first and the last quote of a command line that
    // starts with one.
    const std::string command = "\"" + before + " " + shellQuote(toolProgram()) + " " + arguments + " >" +
                                shellQuote(out) + " 2>" + shellQuote(err) + "\"";
    const int status = std::system(command.c_str());
    std::string errors;
    for (const char c : readFile(err)) {
        if (c != '\r') {
            errors += c;
        }
    }
    return {status, readFile(out), errors};
#else
    const std::string command = "exec >" + shellQuote(out) + " 2>" + shellQuote(err) + "; " + before + " " +
                                shellQuote(toolProgram()) + " " + arguments;
    const int raw = std::system(("sh -c " + shellQuote(command)).c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(out), readFile(err)};
#endif
}

// A folder src/ with text, binary, large, empty and Latin-1 files, a
// subfolder and a symbolic link, and pack.tar made of it by GNU tar.
class ToolFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.write("src/docs/readme.txt", "first line\nsecond line\n");
        dir.write("src/docs/guide/intro.txt", "intro\n");
        dir.write("src/bytes.bin", everyByte());
        dir.write("src/big.bin", pseudoRandom(kBigMemberSize));
        dir.write("src/empty.txt", "");
        dir.write("src/latin1.txt", "caf\xE9 cr\xE8me\n");
        if (kFolderHasLink) {
            std::filesystem::create_symlink("docs/readme.txt", dir / "src/link.txt");
        }
        archive = (dir / "pack.tar").string();
        ASSERT_EQ(runTool("tar --format=gnu -C " + quoted("src") + " -cf " + shellQuote(archive) +
                              " docs bytes.bin big.bin empty.txt latin1.txt link.txt",
                          {archive}),
                  0)
            << "GNU tar is needed for these tests";
    }

    // Copies of pack.tar cut inside big.bin's data, and with big.bin's header
    // damaged; an archive whose one member claims 2 GiB (a sparse file).
    void makeDamagedArchives()
    {
        const std::string whole = readFile(archive);
        bigHeader = whole.find("big.bin");  // the name opens the header block
        cutOffset = bigHeader + kTarBlock + kBigMemberSize / 2;
        dir.write("cut.tar", whole.substr(0, cutOffset));
        std::string damaged = whole;
        damaged[bigHeader + 1] ^= 0x20;
        dir.write("damaged.tar", damaged);
        ASSERT_EQ(runTool("python3 -c " + shellQuote("import tarfile,sys\n"
                                                      "t=tarfile.TarInfo('huge.bin'); t.size=2**31\n"
                                                      "open(sys.argv[1],'wb').write(t.tobuf(format=tarfile.GNU_FORMAT))") +
                              " " + quoted("huge.tar"),
                          {dir / "huge.tar"}),
                  0);
        std::filesystem::resize_file(dir / "huge.tar", kTarBlock + (1ull << 31) + 2 * kTarBlock);
    }

    std::string quoted(const std::string& name) const { return shellQuote((dir / name).string()); }
    std::string member(const std::string& name) const { return shellQuote(archive + "#" + name); }

    Outcome tool(const std::string& arguments, const std::string& before = "") const
    {
        return runKestrel(scratch, arguments, before);
    }

    // What an independent program writes to its standard output; reads are
    // the files it reads, so that the Windows build takes its recorded verdict
    // only for the same bytes.
    std::string oracle(const std::string& command, const std::vector<std::filesystem::path>& reads) const
    {
        const std::filesystem::path out = scratch / "oracle";
        judgeWithTool("sh -c " + shellQuote(command + " >" + shellQuote(out.string()) + " 2>/dev/null"), reads, {out});
        return readFile(out);
    }

    static constexpr std::size_t kTarBlock = 512;

    TempDir dir;
    TempDir scratch;
    std::string archive;
    std::size_t bigHeader = 0;
    std::size_t cutOffset = 0;
};

TEST_F(ToolFixture, CatCopiesMembersByteForByteAsTarDoes)
{
    const struct {
        std::string address;  // as given to the tool
        std::string name;     // as tar names it
    } cases[] = {
        {"bytes.bin", "bytes.bin"},
        {"big.bin", "big.bin"},
        {"empty.txt", "empty.txt"},
        {"latin1.txt", "latin1.txt"},
        {"docs/readme.txt", "docs/readme.txt"},
        {"docs\\guide\\intro.txt", "docs/guide/intro.txt"},
        {"\\docs/guide/intro.txt", "docs/guide/intro.txt"},
    };
    for (const auto& c : cases) {
        const Outcome o = tool("cat " + member(c.address));
        EXPECT_EQ(o.status, 0) << c.address << ": " << o.err;
        EXPECT_EQ(o.err, "") << c.address;
        EXPECT_TRUE(o.out == oracle("tar -xOf " + shellQuote(archive) + " " + shellQuote(c.name), {archive}))
            << c.address << ": " << o.out.size() << " bytes differ from tar -xOf";
    }
}

// A gzip file stored in an archive is a member like any other: tar -xO gives
// its compressed bytes, and so does the tool.
TEST_F(ToolFixture, CatCopiesAGzipMemberAsStored)
{
    ASSERT_EQ(runTool("gzip -nc " + quoted("src/docs/readme.txt") + " >" + quoted("src/readme.gz") + " && tar -C " +
                          quoted("src") + " -cf " + quoted("zipped.tar") + " readme.gz",
                      {dir / "src/readme.gz", dir / "zipped.tar"}),
              0);
    const Outcome o = tool("cat " + shellQuote((dir / "zipped.tar").string() + "#readme.gz"));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(o.out == readFile(dir / "src/readme.gz"));
}

TEST_F(ToolFixture, CatUncompressesGzipWhateverItsNameAsZcatDoes)
{
    dir.write("data.bin", pseudoRandom(kBigMemberSize) + everyByte());
    ASSERT_EQ(runTool("gzip -nc " + quoted("data.bin") + " >" + quoted("data.gz"), {dir / "data.gz"}), 0);
    const std::string gz = readFile(dir / "data.gz");
    dir.write("data.tgz", gz);
    dir.write("DATA.GZ", gz);
    dir.write("twice.gz", gz + gz);
    for (const char* input : {"data.gz", "data.tgz", "DATA.GZ", "twice.gz", "data.bin"}) {
        for (const std::string& arguments : {quoted(input), "- <" + quoted(input)}) {
            const Outcome o = tool("cat " + arguments);
            EXPECT_EQ(o.status, 0) << arguments << ": " << o.err;
            EXPECT_TRUE(o.out == oracle("zcat -f " + quoted(input), {dir / input})) << arguments << " differs from zcat -f";
        }
    }
}

TEST_F(ToolFixture, DamagedGzipFailsAfterWritingWhatZcatWrites)
{
    dir.write("data.txt", pseudoRandom(kBigMemberSize));
    ASSERT_EQ(runTool("gzip -nc " + quoted("data.txt") + " >" + quoted("data.gz"), {dir / "data.gz"}), 0);
    const std::string whole = readFile(dir / "data.gz");
    dir.write("cut.gz", whole.substr(0, whole.size() / 2));
    std::string badCheck = whole;
    badCheck[badCheck.size() - 6] = static_cast<char>(badCheck[badCheck.size() - 6] ^ 0xFF);  // in the CRC
    dir.write("badcheck.gz", badCheck);
    // 32 KiB of data, a multiple of zlib's buffers, then a trailer cut one byte in.
    std::string filling;
    while (filling.size() < 32768) {
        filling += "kestrel ";
    }
    dir.write("filling.txt", filling);
    ASSERT_EQ(runTool("gzip -nc " + quoted("filling.txt") + " >" + quoted("filling.gz"), {dir / "filling.gz"}), 0);
    const std::string fillingGz = readFile(dir / "filling.gz");
    dir.write("trailer-cut.gz", fillingGz.substr(0, fillingGz.size() - 7));
    dir.write("trailer-cut.bin", fillingGz.substr(0, fillingGz.size() - 7));
    // Every byte inflated before the damage comes out, as zcat writes it, and
    // the tool fails: whether the file is named, found by its first bytes or
    // read from the standard input.
    const struct {
        const char* file;
        const char* reason;
        bool fromStandardInput;
    } cases[] = {
        {"cut.gz", "gzip data cut short", false},
        {"badcheck.gz", "gzip data damaged", false},
        {"trailer-cut.gz", "gzip data cut short", false},
        {"trailer-cut.bin", "gzip data cut short", false},
        {"trailer-cut.gz", "gzip data cut short", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.fromStandardInput ? " from the standard input" : ""));
        const Outcome o = tool(c.fromStandardInput ? "cat - <" + quoted(c.file) : "cat " + quoted(c.file));
        EXPECT_EQ(o.status, 1);
        const std::string named = c.fromStandardInput ? std::string("-") : (dir / c.file).string();
        EXPECT_EQ(o.err, "kestrel: " + named + ": " + c.reason + "\n");
        const std::string expected = oracle("zcat <" + quoted(c.file), {dir / c.file});
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(o.out == expected) << o.out.size() << " bytes, zcat wrote " << expected.size();
    }
}

TEST_F(ToolFixture, EncodingDecodesToUtf8AndCountsWhatItReplaced)
{
    Outcome o = tool("cat " + member("latin1.txt") + " --encoding ISO-8859-1");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "caf\xC3\xA9 cr\xC3\xA8me\n");
    EXPECT_EQ(o.err, "");

    o = tool("cat --encoding=UTF-8 " + member("latin1.txt"));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "caf\xEF\xBF\xBD cr\xEF\xBF\xBDme\n");
    EXPECT_EQ(o.err, "kestrel: " + archive + "#latin1.txt: 2 invalid byte sequences replaced by U+FFFD\n");

    o = tool("cat --encoding UTF-8 " + member("docs/readme.txt"));
    EXPECT_EQ(o.out, "first line\nsecond line\n");
    EXPECT_EQ(o.err, "");
}

// UTF-8 to UTF-8 is validated and copied in blocks of 1 MiB: characters and
// damage across the ends of blocks come out as Python's decoder, which also
// replaces each maximal invalid part by one U+FFFD, makes them.
TEST_F(ToolFixture, Utf8ToUtf8ReplacesOnlyInvalidSequencesAcrossBlocks)
{
    constexpr std::size_t kBlock = 1024 * 1024;
    const char* const pieces[] = {"\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\xE2\x82", "\xED\xA0\x80", "\xC3\xA9", "\x80"};
    // Each piece starts one to three bytes before the end of a block.
    std::string text;
    std::size_t blockEnd = kBlock;
    for (const char* piece : pieces) {
        text.append(blockEnd - 1 - blockEnd / kBlock % 3 - text.size(), 'x');
        text += piece;
        blockEnd += kBlock;
    }
    text += "\xF0\x9F\x98";  // cut by the end of the file
    dir.write("damaged.txt", text);
    const Outcome o = tool("cat --encoding UTF-8 " + quoted("damaged.txt"));
    EXPECT_EQ(o.status, 0) << o.err;
    const std::string expected =
        oracle("python3 -c " + shellQuote("import sys\n"
                                          "data = open(sys.argv[1], 'rb').read()\n"
                                          "sys.stdout.buffer.write(data.decode('utf-8', 'replace').encode('utf-8'))") +
                   " " + quoted("damaged.txt"),
               {dir / "damaged.txt"});
    EXPECT_TRUE(o.out == expected) << "differs from Python's decoding";
    EXPECT_NE(o.err.find("invalid byte sequences replaced by U+FFFD"), std::string::npos) << o.err;
}

TEST_F(ToolFixture, LsMarksFoldersAndTellsKindAndLength)
{
    Outcome o = tool("ls " + member("docs"));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "guide/\nreadme.txt\n");

    o = tool("ls " + member("docs/") + " -l");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "folder            -  guide/\nmember           23  readme.txt\n");

    o = tool("ls " + quoted("src"));
    EXPECT_EQ(o.out, std::string("big.bin\nbytes.bin\ndocs/\nempty.txt\nlatin1.txt\n") + (kFolderHasLink ? "link.txt\n" : ""));
    o = tool("ls -l " + quoted("src"));
    EXPECT_EQ(o.out, std::string("file        3145745  big.bin\nfile            774  bytes.bin\nfolder            -  docs/\n"
                                 "file              0  empty.txt\nfile             11  latin1.txt\n") +
                         (kFolderHasLink ? "link              -  link.txt\n" : ""));
    o = tool("ls -l " + quoted("src/empty.txt"));
    EXPECT_EQ(o.out, "file              0  " + (dir / "src/empty.txt").string() + "\n");
}

TEST_F(ToolFixture, LsOfTheArchiveListsItsTopLevel)
{
    for (const std::string& address : {shellQuote(archive), member(""), member("."), member("/")}) {
        const Outcome o = tool("ls " + address);
        EXPECT_EQ(o.status, 0) << address << ": " << o.err;
        EXPECT_EQ(o.out, "big.bin\nbytes.bin\ndocs/\nempty.txt\nlatin1.txt\n") << address;
    }
}

TEST_F(ToolFixture, LsRecursiveGivesThePathsTarGives)
{
    // tar -t names folders with a trailing slash and members relative to the
    // folder it was given; only the order may differ.
    Outcome o = tool("ls -R " + quoted("src"));
    EXPECT_EQ(o.status, 0) << o.err;
    std::vector<std::string> fromFolder =
        sortedLines(oracle("tar -C " + quoted("src") + " -cf - . | tar -tf - | sed -e 's|^\\./||' -e '/^$/d'", {}));
    if (!kFolderHasLink) {
        fromFolder.erase(std::remove(fromFolder.begin(), fromFolder.end(), "link.txt"), fromFolder.end());
    }
    EXPECT_EQ(sortedLines(o.out), fromFolder);

    // Links are not indexed, so the archive's listing lacks link.txt.
    o = tool("ls -R " + shellQuote(archive));
    EXPECT_EQ(o.status, 0) << o.err;
    std::string fromTar = oracle("tar -tf " + shellQuote(archive) + " | sed '/^link.txt$/d'", {archive});
    EXPECT_EQ(sortedLines(o.out), sortedLines(fromTar));

    o = tool("ls -R " + member("docs"));
    EXPECT_EQ(o.status, 0) << o.err;
    fromTar = oracle("tar -tf " + shellQuote(archive) + " | sed -n 's|^docs/\\(..*\\)|\\1|p'", {archive});
    EXPECT_EQ(sortedLines(o.out), sortedLines(fromTar));
}

// Members named "./..." (archives made from ".", as package data members
// are) and absolute names ("tar -P") list as plain paths, without their "."
// and empty components, all the way down; each member opens by the exact
// name tar -t gives it, with tar -xOf's bytes.
TEST_F(ToolFixture, ArchivesOfDotAndAbsoluteNamesListPlainPathsAndOpenByExactNames)
{
    const std::string made = (dir / "made.tar").string();
    const std::string source = (dir / "src").string();
    std::vector<std::string> commands = {"tar -C " + shellQuote(source) + " -cf " + shellQuote(made) + " ."};
    // Absolute names are the Linux run's folders, which a Windows build's
    // folder names cannot match.
    if (source.front() == '/') {
        commands.push_back("tar -P -cf " + shellQuote(made) + " " + shellQuote(source + "/docs") + " " +
                           shellQuote(source + "/big.bin"));
    }
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        ASSERT_EQ(runTool(command, {made}), 0);
        const std::vector<std::string> names =
            sortedLines(oracle("tar -tf " + shellQuote(made) + " | sed '/link.txt$/d'", {made}));
        std::vector<std::string> plain;
        for (const std::string& name : names) {
            if (!plainPath(name).empty()) {
                plain.push_back(plainPath(name));
            }
        }
        // tar -t names only what was archived, the listing also the folders above it.
        const std::vector<std::string> expected = withFoldersAbove(plain);
        const Outcome o = tool("ls -R " + shellQuote(made));
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(sortedLines(o.out), expected);
        std::string topLevel;
        for (const std::string& path : expected) {
            const std::size_t slash = path.find('/');
            if (slash == std::string::npos || slash + 1 == path.size()) {
                topLevel += path + "\n";
            }
        }
        EXPECT_EQ(tool("ls " + shellQuote(made)).out, topLevel);
        for (const std::string& name : names) {
            if (name.back() == '/') {
                continue;
            }
            const Outcome member = tool("cat " + shellQuote(made + "#" + name));
            EXPECT_EQ(member.status, 0) << name << ": " << member.err;
            EXPECT_TRUE(member.out == oracle("tar -P -xOf " + shellQuote(made) + " " + shellQuote(name), {made}))
                << name;
        }
        if (&command == &commands.front()) {
            for (const std::string folder : {"docs", "./docs", "./docs/"}) {
                const Outcome inside = tool("ls -R " + shellQuote(made + "#" + folder));
                EXPECT_EQ(inside.status, 0) << folder << ": " << inside.err;
                EXPECT_EQ(inside.out, "guide/\nguide/intro.txt\nreadme.txt\n") << folder;
            }
            // The listed path is a folder; keys are exact, so without its
            // "./" a member's name is no member.
            EXPECT_EQ(tool("cat " + shellQuote(made + "#docs")).err,
                      "kestrel: " + made + "#docs: member is a folder\n");
            const Outcome plainName = tool("cat " + shellQuote(made + "#big.bin"));
            EXPECT_EQ(plainName.status, 1);
            EXPECT_EQ(plainName.err, "kestrel: " + made + "#big.bin: member not found (the archive names it ./big.bin)\n");
            // The lengths of listed members are found under their keys.
            const Outcome lengths = tool("ls -l " + shellQuote(made + "#docs"));
            EXPECT_EQ(lengths.status, 0) << lengths.err;
            EXPECT_NE(lengths.out.find("member"), std::string::npos) << lengths.out;
            EXPECT_EQ(lengths.out.find("member            -"), std::string::npos) << lengths.out;
        }
    }
}

// Keys spelt with doubled slashes, "." components or a leading slash list in
// their plain form; ls -l finds each one's length and cat names the key it
// is stored under, through the same form. A member that shares its name with
// a folder of others is listed as both, as tar -t lists both.
TEST_F(ToolFixture, ListedNamesFindTheMembersTheyStandFor)
{
    const std::string made = (dir / "spelt.tar").string();
    ASSERT_EQ(runTool("python3 -c " + shellQuote("import io,sys,tarfile\n"
                                                  "t=tarfile.open(sys.argv[1],'w',format=tarfile.GNU_FORMAT)\n"
                                                  "for name,size in (('a//b.txt',3),('c/./d.txt',5),('/abs/x.txt',7),\n"
                                                  "                  ('top/a',11),('top/a/b',13)):\n"
                                                  "    i=tarfile.TarInfo(name); i.size=size\n"
                                                  "    t.addfile(i,io.BytesIO(name[-1].encode()*size))\n"
                                                  "t.close()") +
                          " " + shellQuote(made),
                      {made}),
              0);
    const struct {
        const char* listed;
        const char* stored;
        int length;
    } members[] = {
        {"a/b.txt", "a//b.txt", 3}, {"c/d.txt", "c/./d.txt", 5}, {"abs/x.txt", "/abs/x.txt", 7}, {"top/a", "top/a", 11}};
    const std::string lengths = tool("ls -l -R " + shellQuote(made)).out;
    for (const auto& m : members) {
        SCOPED_TRACE(m.listed);
        char line[128];
        std::snprintf(line, sizeof line, "%-6s %12d  %s\n", "member", m.length, m.listed);
        EXPECT_NE(lengths.find(line), std::string::npos) << lengths;
        // tar -xOf top/a would give the members below the folder top/a too.
        const std::string bytes = oracle("python3 -c " +
                                             shellQuote("import sys,tarfile\n"
                                                        "t=tarfile.open(sys.argv[1])\n"
                                                        "sys.stdout.buffer.write(t.extractfile(sys.argv[2]).read())") +
                                             " " + shellQuote(made) + " " + shellQuote(m.stored),
                                         {made});
        EXPECT_EQ(bytes.size(), static_cast<std::size_t>(m.length));
#if defined(_WIN32)
        // An address drops one leading separator after "#", and "/" is one on
        // Windows: "#/abs/x.txt" names abs/x.txt there.
        const bool reachable = m.stored[0] != '/';
#else
        const bool reachable = true;
#endif
        if (reachable) {
            EXPECT_TRUE(tool("cat " + shellQuote(made + "#" + m.stored)).out == bytes);
        }
        const Outcome byListedName = tool("cat " + shellQuote(made + "#" + m.listed));
        if (std::string(m.listed) != m.stored) {
            EXPECT_EQ(byListedName.status, 1);
            EXPECT_EQ(byListedName.err, "kestrel: " + made + "#" + m.listed + ": member not found (the archive names it " +
                                            m.stored + ")\n");
        }
    }
    // tar -t gives top/a and top/a/b; the listing gives both, and the folder
    // top/a/ that holds the second.
    const std::vector<std::string> fromTar = sortedLines(oracle("tar -tf " + shellQuote(made), {made}));
    EXPECT_NE(std::find(fromTar.begin(), fromTar.end(), "top/a"), fromTar.end());
    EXPECT_NE(std::find(fromTar.begin(), fromTar.end(), "top/a/b"), fromTar.end());
    const Outcome top = tool("ls -R " + shellQuote(made + "#top"));
    EXPECT_EQ(top.status, 0) << top.err;
    EXPECT_EQ(top.out, "a\na/\na/b\n");
}

// Names that are not UTF-8 (here Latin-1) pass through the tool as their
// bytes: an argument finds the member or file of that very name, and every
// name ls writes can be given back to cat.
TEST_F(ToolFixture, Latin1NamesListAsTheirBytesAndOpenByThem)
{
    KESTREL_SKIP_ON_WINDOWS("File names that are not UTF-8");
    dir.write("latin1/caf\xE9.txt", "e acute\n");
    dir.write("latin1/caf\xE8.txt", "e grave\n");
    const std::string made = (dir / "latin1.tar").string();
    ASSERT_EQ(runTool("tar --format=gnu -C " + quoted("latin1") + " -cf " + shellQuote(made) + " caf\xE9.txt caf\xE8.txt",
                      {made}),
              0);

    Outcome o = tool("cat " + shellQuote(made + "#caf\xE9.txt"));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "e acute\n");
    EXPECT_EQ(tool("cat " + shellQuote(made + "#caf\xE8.txt")).out, "e grave\n");

    const std::vector<std::string> expected = {"caf\xE8.txt", "caf\xE9.txt"};
    for (const std::string& listed : {made, (dir / "latin1").string()}) {
        SCOPED_TRACE(listed);
        o = tool("ls " + shellQuote(listed));
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(sortedLines(o.out), expected);
    }
    for (const std::string& name : sortedLines(tool("ls " + shellQuote(made)).out)) {
        const Outcome member = tool("cat " + shellQuote(made + "#" + name));
        EXPECT_EQ(member.status, 0) << member.err;
        EXPECT_TRUE(member.out == oracle("tar -xOf " + shellQuote(made) + " " + shellQuote(name), {made}));
        EXPECT_EQ(tool("cat " + shellQuote((dir / "latin1" / name).string())).out, member.out);
    }
}

TEST_F(ToolFixture, StatTellsKindAndLength)
{
    ASSERT_EQ(runTool("gzip -nc " + quoted("src/docs/readme.txt") + " >" + quoted("readme.tgz"), {dir / "readme.tgz"}), 0);
    const struct {
        std::string arguments;
        std::string expected;
    } cases[] = {
        {"stat " + member("big.bin"), "kind: archive member\nlength: 3145745\narchive: " + archive + "\nmember: big.bin\n"},
        {"stat " + quoted("readme.tgz"), "kind: gzip file\nlength: 23\n"},
        {"stat " + quoted("src/bytes.bin"), "kind: plain file\nlength: 774\n"},
        {"stat - <" + quoted("readme.tgz"), "kind: gzip file\nlength: 23\n"},
        {"stat " + quoted("src"), "path: " + (dir / "src").string() + "\nkind: folder\n"},
        {"stat " + member("docs\\guide"), "kind: archive folder\narchive: " + archive + "\nfolder: docs\\guide\n"},
    };
    for (const auto& c : cases) {
        const Outcome o = tool(c.arguments);
        EXPECT_EQ(o.status, 0) << c.arguments << ": " << o.err;
        EXPECT_NE(o.out.find(c.expected), std::string::npos) << c.arguments << ": " << o.out;
    }
}

TEST_F(ToolFixture, FailuresAreOneLineWithStatusOne)
{
    makeDamagedArchives();
    dir.write("notes.tar", "not an archive at all\n");
    const std::string cut = (dir / "cut.tar").string();
    const std::string damaged = (dir / "damaged.tar").string();
    const std::string huge = (dir / "huge.tar").string();
    const std::string cutAt = "archive cut short at byte " + std::to_string(cutOffset);
    const std::string damagedAt = "damaged header at byte " + std::to_string(bigHeader);
    constexpr std::uintmax_t kTwoGiB = 1ull << 31;
    dir.write("huge.bin", "");
    std::filesystem::resize_file(dir / "huge.bin", kTwoGiB);
    const std::string missingArchive = (dir / "none.tar").string();
    const struct {
        std::string arguments;
        std::string subject;
        std::string reason;
        std::string before;
    } cases[] = {
        {"cat " + quoted("missing.txt"), (dir / "missing.txt").string(), "No such file or directory", ""},
        {"cat " + quoted("src"), (dir / "src").string(), "is a folder", ""},
        {"cat " + member("nope"), archive + "#nope", "member not found", ""},
        {"cat " + member("link.txt"), archive + "#link.txt", "member is a link (links are not indexed)", ""},
        {"cat " + shellQuote(huge + "#huge.bin"), huge + "#huge.bin", "member of 2 GiB or more", ""},
        {"ls " + quoted("notes.tar"), (dir / "notes.tar").string(), "not a tar archive", ""},
        {"cat " + shellQuote((dir / "notes.tar").string() + "#a"), (dir / "notes.tar").string() + "#a", "not a tar archive",
         ""},
        {"cat " + shellQuote(cut + "#empty.txt"), cut + "#empty.txt", "member not found (" + cutAt + ")", ""},
        {"stat " + shellQuote(damaged + "#big.bin"), damaged + "#big.bin", "member not found (" + damagedAt + ")", ""},
        {"cat " + member("docs"), archive + "#docs", "member is a folder", ""},
        {"ls " + member("nope"), archive + "#nope", "member not found", ""},
        {"cat " + shellQuote(missingArchive + "#a"), missingArchive + "#a",
         "archive " + missingArchive + ": No such file or directory", ""},
        {"cat --encoding bogus-name " + member("docs/readme.txt"), "bogus-name", "unknown encoding", ""},
        {"stat " + quoted("huge.bin"), (dir / "huge.bin").string(), "file of 2 GiB or more", ""},
#if !defined(_WIN32)
        {"cat " + member("big.bin"), "standard output", "No space left on device", "exec >/dev/full;"},
#endif
    };
    for (const auto& c : cases) {
        const Outcome o = tool(c.arguments, c.before);
        EXPECT_EQ(o.status, 1) << c.arguments;
        EXPECT_EQ(o.err, "kestrel: " + c.subject + ": " + c.reason + "\n") << c.arguments;
    }
}

// As tar does, what can be read is written before the damage is reported.
TEST_F(ToolFixture, DamagedArchivesGiveWhatPrecedesTheDamage)
{
    makeDamagedArchives();
    const std::string cut = (dir / "cut.tar").string();
    const std::string damaged = (dir / "damaged.tar").string();
    const std::string cutAt = "archive cut short at byte " + std::to_string(cutOffset);
    const std::string damagedAt = "damaged header at byte " + std::to_string(bigHeader);

    Outcome o = tool("cat " + shellQuote(cut + "#big.bin"));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "kestrel: " + cut + "#big.bin: " + cutAt + "\n");
    EXPECT_TRUE(o.out == pseudoRandom(kBigMemberSize).substr(0, kBigMemberSize / 2)) << o.out.size() << " bytes";

    o = tool("ls " + shellQuote(cut));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "big.bin\nbytes.bin\ndocs/\n");
    EXPECT_EQ(o.err, "kestrel: " + cut + ": " + cutAt + "\n");

    o = tool("ls " + shellQuote(damaged));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "bytes.bin\ndocs/\n");
    EXPECT_EQ(o.err, "kestrel: " + damaged + ": " + damagedAt + "\n");
}

// A compressed copy of pack.tar lists as pack.tar does, whether named whole or
// as ARCHIVE#FOLDER, and its members cat as GNU tar extracts them; cat of the
// whole .tar.gz still writes what zcat writes.
TEST_F(ToolFixture, CompressedArchivesListAndCatAsThePlainOne)
{
    const struct {
        const char* name;
        const char* compress;
        bool zstdXz;
    } cases[] = {
        {"pack.tar.gz", "gzip -nc", false},
        {"pack.tgz", "gzip -9nc", false},
        {"pack.tar.zst", "zstd -qc", true},
        {"pack.tar.xz", "xz -c", true},
    };
    const Outcome plain = tool("ls -l -R " + shellQuote(archive));
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const auto& c : cases) {
        // Every tool call is made on every platform, so that the Windows
        // build's calls are numbered as the recording Linux build's are.
        const std::string packed = (dir / c.name).string();
        ASSERT_EQ(runTool(std::string(c.compress) + " " + shellQuote(archive) + " >" + shellQuote(packed), {packed}), 0);
        const std::string extracted = oracle("tar -xOf " + shellQuote(packed) + " big.bin", {packed});
#if defined(_WIN32)
        if (c.zstdXz) {
            continue;  // the Windows build reads gzip archives only
        }
#endif
        Outcome o = tool(std::string("ls -l -R ") + shellQuote(packed));
        EXPECT_EQ(o.status, 0) << c.name << ": " << o.err;
        EXPECT_EQ(o.out, plain.out) << c.name;
        o = tool("ls " + shellQuote(packed + "#docs"));
        EXPECT_EQ(o.out, "guide/\nreadme.txt\n") << c.name << ": " << o.err;
        o = tool("cat " + shellQuote(packed + "#big.bin"));
        EXPECT_EQ(o.status, 0) << c.name << ": " << o.err;
        EXPECT_TRUE(o.out == extracted) << c.name;
    }
    const std::string gz = (dir / "pack.tar.gz").string();
    const Outcome whole = tool("cat " + shellQuote(gz));
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_TRUE(whole.out == oracle("gzip -dc " + shellQuote(gz), {gz}));
}

// A compressed archive cut short: the members before the cut still cat, one
// across it fails with status 1 and a message naming the archive and where,
// in the decompressed stream, its data stops.
TEST_F(ToolFixture, DamagedCompressedArchiveSaysWhere)
{
    const std::string gz = (dir / "pack.tar.gz").string();
    ASSERT_EQ(runTool("gzip -1nc " + shellQuote(archive) + " >" + shellQuote(gz), {gz}), 0);
    const std::string whole = readFile(gz);
    const std::string cut = dir.write("cut.tar.gz", whole.substr(0, whole.size() * 3 / 4)).string();
    Outcome o = tool("cat " + shellQuote(cut + "#bytes.bin"));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(o.out == everyByte());
    o = tool("cat " + shellQuote(cut + "#big.bin"));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.rfind("kestrel: " + cut + "#big.bin: compressed data damaged or cut short at byte ", 0), 0u) << o.err;
    o = tool("ls " + shellQuote(cut));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.rfind("kestrel: " + cut + ": compressed data damaged or cut short at byte ", 0), 0u) << o.err;
}

// What follows an archive's end marker (padding tools leave, junk appended)
// is not the archive's: GNU tar reads such files without complaint.
TEST_F(ToolFixture, BytesAfterTheEndMarkerAreNoDamage)
{
    const std::string whole = readFile(archive);
    for (const std::string& tail : {std::string(100, 'x'), pseudoRandom(5000)}) {
        const std::string padded = dir.write("padded.tar", whole + tail).string();
        ASSERT_EQ(judgeWithTool("tar -tf " + shellQuote(padded) + " >/dev/null 2>&1", {padded}), 0) << "GNU tar takes it";
        Outcome o = tool("ls " + shellQuote(padded));
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, "big.bin\nbytes.bin\ndocs/\nempty.txt\nlatin1.txt\n");
        o = tool("cat " + shellQuote(padded + "#bytes.bin"));
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(o.out == everyByte());
    }
}

// Every archive stays open once read, so enough of them use up the
// descriptors a low limit leaves (whatever the test runner left open).
TEST_F(ToolFixture, ArchivesBeyondTheDescriptorLimitSayWhy)
{
    if (kSanitized) {
        GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own for its checks";
    }
    KESTREL_SKIP_ON_WINDOWS("A descriptor limit set by ulimit, on symbolic links,");
    constexpr int kArchives = 64;
    constexpr int kDescriptorLimit = 32;
    std::string arguments = "cat";
    for (int i = 0; i < kArchives; ++i) {
        const std::filesystem::path copy = dir / ("copy" + std::to_string(i) + ".tar");
        std::filesystem::create_symlink(archive, copy);
        arguments += " " + shellQuote(copy.string() + "#empty.txt");
    }
    const Outcome o = tool(arguments, "ulimit -n " + std::to_string(kDescriptorLimit) + ";");
    EXPECT_EQ(o.status, 1);
    ASSERT_FALSE(o.err.empty());
    std::istringstream lines(o.err);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t mark = line.find("#empty.txt: archive ");
        ASSERT_NE(mark, std::string::npos) << line;
        const std::string copy = line.substr(std::string("kestrel: ").size(), mark - std::string("kestrel: ").size());
        EXPECT_EQ(line, "kestrel: " + copy + "#empty.txt: archive " + copy + ": Too many open files");
    }
}

TEST_F(ToolFixture, OptionsStandAnywhereAndDashesAreKept)
{
#if defined(_WIN32)
    const std::string inDir = "cd /d " + quoted("") + " &&";
#else
    const std::string inDir = "cd " + quoted("") + " &&";
#endif
    dir.write("-dash.txt", "dashed\n");
    Outcome o = tool("cat -- -dash.txt", inDir);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "dashed\n");

    o = tool("-lR ls " + member("docs"));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "folder            -  guide/\nmember            6  guide/intro.txt\nmember           23  readme.txt\n");

    o = tool("cat - " + member("empty.txt") + " - <" + quoted("src/docs/guide/intro.txt"));
    EXPECT_EQ(o.out, "intro\n");
}

TEST(KestrelTool, UsageErrorsGiveTwo)
{
    TempDir scratch;
    for (const char* arguments :
         {"", "frobnicate", "cat", "ls", "ls a b", "stat", "cat --encoding", "cat --encoding= a", "cat --bogus a",
          "ls -x a", "ls --encoding UTF-8 a", "cat -l a", "ls -"}) {
        const Outcome o = runKestrel(scratch, arguments);
        EXPECT_EQ(o.status, 2) << arguments;
        const std::string& text = o.err;
        EXPECT_EQ(text.rfind("kestrel: ", 0), 0u) << arguments;
        EXPECT_NE(text.find("usage: kestrel"), std::string::npos) << arguments;
    }
}

TEST(KestrelTool, HelpNamesTheLimitsAndVersionIsTheProjects)
{
    TempDir scratch;
    const Outcome help = runKestrel(scratch, "ls --help");
    ASSERT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: kestrel", 0), 0u);
    EXPECT_NE(help.out.find("2 GiB or more"), std::string::npos);
    EXPECT_NE(help.out.find("links"), std::string::npos);

    const Outcome version = runKestrel(scratch, "--version");
    ASSERT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("kestrel ") + KESTREL_PROJECT_VERSION + "\n");
}

// No line-end translation and no end of input at a Ctrl-Z byte, as a C
// runtime's text mode would give on Windows.
TEST(KestrelTool, CatCopiesEveryByteOfMembersFilesAndStandardInput)
{
    TempDir dir;
    std::string bytes;
    for (int b = 0; b < 256; ++b) {
        bytes += static_cast<char>(b);
    }
    bytes += "\r\n\n\x1A\nafter the Ctrl-Z\r\r\n";
    const std::filesystem::path file = dir.write("src/bytes.bin", bytes);
    const std::filesystem::path archive = dir / "pack.tar";
    ASSERT_EQ(runTool("tar -C " + shellQuote((dir / "src").string()) + " -cf " + shellQuote(archive.string()) +
                          " bytes.bin",
                      {archive}),
              0);
    const struct {
        const char* what;
        std::string arguments;
    } cases[] = {
        {"archive member", "cat " + shellQuote(archive.string() + "#bytes.bin")},
        {"plain file", "cat " + shellQuote(file.string())},
        {"standard input", "cat - <" + shellQuote(file.string())},
    };
    for (const auto& c : cases) {
        const Outcome o = runKestrel(dir, c.arguments);
        EXPECT_EQ(o.status, 0) << c.what << ": " << o.err;
        EXPECT_TRUE(o.out == bytes) << c.what << ": " << o.out.size() << " bytes, not " << bytes.size();
    }
}

TEST_F(ToolFixture, RunningOutOfMemoryIsReported)
{
    if (kSanitized) {
        GTEST_SKIP() << "the sanitizers' shadow memory does not fit under a small address-space limit";
    }
    KESTREL_SKIP_ON_WINDOWS("An address-space limit set by ulimit");
    // One line that never ends: decoding it from a code page must hold the
    // whole line, which takes more than the limit leaves. UTF-8 to UTF-8 is
    // validated and copied a block at a time, and needs no line at all.
    constexpr std::size_t kLineLength = 64 * 1024 * 1024;
    dir.write("one-line.txt", std::string(kLineLength, 'a'));
    Outcome o = tool("cat --encoding ISO-8859-1 " + quoted("one-line.txt"), "ulimit -v 100000;");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "kestrel: out of memory\n");
    o = tool("cat --encoding UTF-8 " + quoted("one-line.txt"), "ulimit -v 100000;");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.size(), kLineLength);
}

}  // namespace

namespace {

// Shell text that sets (or, for null, unsets) each variable for the tool.
std::string environmentBefore(const std::vector<std::pair<std::string, const char*>>& variables)
{
    std::string text;
    for (const auto& [name, value] : variables) {
#if defined(_WIN32)
        text += "set \"" + name + "=" + (value != nullptr ? value : "") + "\" &&";
#else
        text += value != nullptr ? "export " + name + "=" + shellQuote(value) + ";" : "unset " + name + ";";
#endif
    }
    return text;
}

// The file's number on its device (POSIX only), which a file renamed into its
// place changes.
std::uint64_t fileNumber(const std::filesystem::path& file)
{
#if defined(_WIN32)
    static_cast<void>(file);
    return 0;
#else
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
#endif
}

std::size_t filesIn(const std::filesystem::path& folder)
{
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return 0;
    }
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

}  // namespace

TEST_F(ToolFixture, IndexesAreSavedInTheUsersCacheUnlessNamedOrSwitchedOff)
{
    const std::string xdg = (dir / "xdg").string();
    const std::string home = (dir / "home").string();
    const std::string named = (dir / "named").string();
    const struct {
        const char* what;
        std::vector<std::pair<std::string, const char*>> variables;
        const char* option;
        std::filesystem::path saved;
    } cases[] = {
        {"the XDG cache folder", {{"KESTREL_INDEX_CACHE", nullptr}, {"XDG_CACHE_HOME", xdg.c_str()}, {"HOME", home.c_str()}},
         "", dir / "xdg" / "kestrel"},
        {"the home folder's cache", {{"KESTREL_INDEX_CACHE", nullptr}, {"XDG_CACHE_HOME", nullptr}, {"HOME", home.c_str()}},
         "", dir / "home" / ".cache" / "kestrel"},
        {"the folder the variable names", {{"KESTREL_INDEX_CACHE", named.c_str()}, {"XDG_CACHE_HOME", xdg.c_str()}},
         "", dir / "named"},
        {"--no-index-cache", {{"KESTREL_INDEX_CACHE", nullptr}, {"XDG_CACHE_HOME", xdg.c_str()}, {"HOME", home.c_str()}},
         "--no-index-cache ", {}},
        {"the variable set to off", {{"KESTREL_INDEX_CACHE", "off"}, {"XDG_CACHE_HOME", xdg.c_str()}}, "", {}},
    };
    const std::string expected = tool("--no-index-cache ls -R " + shellQuote(archive)).out;
    ASSERT_FALSE(expected.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& folder : {xdg, home, named}) {
            std::filesystem::remove_all(folder);
        }
        for (int round = 0; round < 2; ++round) {
            const Outcome o = tool(std::string(c.option) + "ls -R " + shellQuote(archive), environmentBefore(c.variables));
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_EQ(o.out, expected) << "round " << round;
        }
        const std::size_t saved = filesIn(dir / "xdg" / "kestrel") + filesIn(dir / "home" / ".cache" / "kestrel")
                                  + filesIn(dir / "named");
        EXPECT_EQ(saved, c.saved.empty() ? 0u : 1u);
        if (!c.saved.empty()) {
            EXPECT_EQ(filesIn(c.saved), 1u) << c.saved;
        }
    }
}

// Processes that index one archive at the same moment each answer whole, and
// leave one saved index that the next run uses.
TEST_F(ToolFixture, ProcessesIndexingOneArchiveAtOnceLeaveOneWholeIndex)
{
    KESTREL_SKIP_ON_WINDOWS("Processes started side by side by a POSIX shell");
    constexpr int kProcesses = 8;
    constexpr int kRounds = 3;
    for (int i = 0; i < 3000; ++i) {
        dir.write("many/d" + std::to_string(i % 23) + "/f" + std::to_string(i), std::to_string(i));
    }
    const std::string big = (dir / "many.tar").string();
    ASSERT_EQ(runTool("tar -C " + quoted("many") + " -cf " + shellQuote(big) + " .", {big}), 0);
    const std::string expected = tool("--no-index-cache ls -R " + shellQuote(big)).out;
    const std::filesystem::path cache = dir / "cache";
    for (int round = 0; round < kRounds; ++round) {
        std::filesystem::remove_all(cache);
        std::string script = "export KESTREL_INDEX_CACHE=" + shellQuote(cache.string()) + ";";
        for (int p = 0; p < kProcesses; ++p) {
            script += shellQuote(toolProgram()) + " ls -R " + shellQuote(big) + " >" +
                      shellQuote((scratch / ("out" + std::to_string(p))).string()) + " & ";
        }
        script += "wait";
        ASSERT_EQ(std::system(("sh -c " + shellQuote(script)).c_str()), 0);
        for (int p = 0; p < kProcesses; ++p) {
            EXPECT_TRUE(readFile(scratch / ("out" + std::to_string(p))) == expected) << "process " << p;
        }
        ASSERT_EQ(filesIn(cache), 1u) << "one index, no temporary file left";
        const std::filesystem::path saved = std::filesystem::directory_iterator(cache)->path();
        const std::uint64_t before = fileNumber(saved);
        const Outcome again = tool("ls -R " + shellQuote(big), "export KESTREL_INDEX_CACHE=" + shellQuote(cache.string()) + ";");
        EXPECT_TRUE(again.out == expected);
        EXPECT_EQ(fileNumber(saved), before) << "the saved index was replaced, so it was not whole";
    }
}
