// The tool's standard input and output carry bytes unchanged: no line-end
// translation and no end of input at a Ctrl-Z byte, as a C runtime's text
// mode would give on Windows.

#include "TempDir.hpp"
#include "ToolRun.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using kestrel::testing::readFile;
using kestrel::testing::runTool;
using kestrel::testing::shellQuote;
using kestrel::testing::TempDir;

namespace {

// Every byte value, then the line ends and the Ctrl-Z that text modes change.
std::string bytesTextModesChange()
{
    std::string bytes;
    for (int b = 0; b < 256; ++b) {
        bytes += static_cast<char>(b);
    }
    return bytes + "\r\n\n\x1A\nafter the Ctrl-Z\r\r\n";
}

std::string toolProgram()
{
#if defined(_WIN32)
    // The build names it by its path on the build machine, which is a path
    // without a drive here.
    return std::filesystem::absolute(KESTREL_TOOL).make_preferred().string();
#else
    return KESTREL_TOOL;
#endif
}

// Runs the tool with arguments already quoted, standard output to out and
// standard input from in when given; true when it ends with status 0.
bool runKestrel(const std::string& arguments, const std::filesystem::path& out, const std::filesystem::path& in = {})
{
    std::string command = shellQuote(toolProgram()) + " " + arguments + " >" + shellQuote(out.string());
    if (!in.empty()) {
        command += " <" + shellQuote(in.string());
    }
#if defined(_WIN32)
    // cmd.exe drops the first and the last quote of a command line that
    // starts with one.
    command = "\"" + command + "\"";
#endif
    return std::system(command.c_str()) == 0;
}

TEST(ToolStreams, CatCopiesEveryByteOfMembersFilesAndStandardInput)
{
    TempDir dir;
    const std::string bytes = bytesTextModesChange();
    const std::filesystem::path file = dir.write("src/bytes.bin", bytes);
    const std::filesystem::path archive = dir / "pack.tar";
    ASSERT_EQ(runTool("tar -C " + shellQuote((dir / "src").string()) + " -cf " + shellQuote(archive.string()) +
                          " bytes.bin",
                      {archive}),
              0);
    const struct {
        const char* what;
        std::string arguments;
        std::filesystem::path in;
    } cases[] = {
        {"archive member", "cat " + shellQuote(archive.string() + "#bytes.bin"), {}},
        {"plain file", "cat " + shellQuote(file.string()), {}},
        {"standard input", "cat -", file},
    };
    for (const auto& c : cases) {
        const std::filesystem::path out = dir / "out.bin";
        ASSERT_TRUE(runKestrel(c.arguments, out, c.in)) << c.what;
        const std::string got = readFile(out);
        EXPECT_TRUE(got == bytes) << c.what << ": " << got.size() << " bytes, not " << bytes.size();
    }
}

}  // namespace
