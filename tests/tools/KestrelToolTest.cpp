#include "../kestrel/locate/ArchiveFixture.hpp"
#include "TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>

using kestrel::testing::ArchiveFixture;
using kestrel::testing::readFile;
using kestrel::testing::shellQuote;
using kestrel::testing::TempDir;

namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs the tool with the given arguments (already quoted for the shell).
Outcome tool(const TempDir& scratch, const std::string& arguments)
{
    const std::string out = (scratch / "stdout").string();
    const std::string err = (scratch / "stderr").string();
    const int raw = std::system((std::string(KESTREL_TOOL) + " " + arguments + " >" + shellQuote(out) + " 2>" +
                                 shellQuote(err))
                                    .c_str());
    return {WEXITSTATUS(raw), readFile(out), readFile(err)};
}

TEST(KestrelTool, CatWritesPlainGzipAndMemberTextAsUtf8)
{
    ArchiveFixture fx;
    TempDir scratch;
    fx.dir.write("latin1.txt", "caf\xE9\n");
    kestrel::testing::writeGzip(fx.dir / "z.txt.gz", "zipped\n");
    const Outcome o = tool(scratch, "cat --encoding ISO-8859-1 " + shellQuote((fx.dir / "latin1.txt").string()) +
                                        " " + shellQuote((fx.dir / "z.txt.gz").string()) + " " +
                                        shellQuote(fx.archive + "#docs\\readme.txt"));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "caf\xC3\xA9\nzipped\nfirst line\nsecond line\n");
    EXPECT_EQ(o.err, "");
}

TEST(KestrelTool, LsListsFoldersAndArchiveFolders)
{
    ArchiveFixture fx;
    TempDir scratch;
    Outcome o = tool(scratch, "ls " + shellQuote(fx.archive + "#docs"));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "guide\nreadme.txt\n");
    o = tool(scratch, "ls " + shellQuote((fx.dir / "src").string()));
    EXPECT_EQ(o.out, "docs\nempty.txt\ntop.txt\n");
}

TEST(KestrelTool, StatTellsKindLengthAndArchive)
{
    ArchiveFixture fx;
    TempDir scratch;
    const Outcome o = tool(scratch, "stat " + shellQuote(fx.archive + "#top.txt"));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("kind: archive member\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("length: 10\n"), std::string::npos);
    EXPECT_NE(o.out.find("archive: " + fx.archive + "\n"), std::string::npos);
}

TEST(KestrelTool, FailuresAreOneLineNamingPathAndReason)
{
    ArchiveFixture fx;
    TempDir scratch;
    const struct {
        std::string arguments;
        std::string path;
        std::string reason;
    } cases[] = {
        {"cat " + shellQuote(fx.archive + "#nope"), fx.archive + "#nope", "library file not found in tar archive."},
        {"cat " + shellQuote((fx.dir / "missing").string()), (fx.dir / "missing").string(), "No such file"},
        {"cat " + shellQuote(fx.dir.path().string()), fx.dir.path().string(), "is a folder"},
        {"ls " + shellQuote((fx.dir / "none.tar").string() + "#a"), (fx.dir / "none.tar").string() + "#a",
         "No such file"},
        {"cat --encoding bogus-name " + shellQuote(fx.archive + "#top.txt"), "bogus-name", "unknown encoding"},
    };
    for (const auto& c : cases) {
        const Outcome o = tool(scratch, c.arguments);
        EXPECT_EQ(o.status, 1) << c.arguments;
        EXPECT_EQ(o.err.rfind("kestrel: " + c.path + ": ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(c.reason), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
    }
}

TEST(KestrelTool, UsageErrorsGiveTwoAndHelpGivesTheUsage)
{
    TempDir scratch;
    for (const char* arguments : {"", "frobnicate", "cat", "ls", "ls a b", "cat --encoding"}) {
        const Outcome o = tool(scratch, arguments);
        EXPECT_EQ(o.status, 2) << arguments;
        EXPECT_NE(o.err.find("usage: kestrel"), std::string::npos) << arguments;
    }
    const Outcome help = tool(scratch, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: kestrel", 0), 0u);
}

}  // namespace
