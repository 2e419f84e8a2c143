// The tool on an archive that nginx serves on 127.0.0.1: cat gives GNU tar's
// bytes, ls lists the archive, and a failure names the server's reason.

#include "NginxServer.hpp"
#include "TempDir.hpp"
#include "ToolRun.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using kestrel::testing::judgeWithTool;
using kestrel::testing::NginxServer;
using kestrel::testing::runTool;
using kestrel::testing::TempDir;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome RunKestrel(const TempDir& scratch, const std::string& arguments)
{
    const std::string out = (scratch / "stdout").string();
    const std::string err = (scratch / "stderr").string();
    const int raw = std::system((std::string(KESTREL_TOOL) + " " + arguments + " >" + out + " 2>" + err).c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, kestrel::testing::readFile(out), kestrel::testing::readFile(err)};
}

TEST(RemoteTool, CatListsAndFailuresOnAnArchiveOnAWebServer)
{
    TempDir web;
    TempDir scratch;
    web.write("src/docs/readme.txt", "first line\nsecond line\n");
    web.write("src/data.bin", std::string(100000, '\x5A'));
    const auto archive = web / "pack.tar";
    ASSERT_EQ(runTool("tar --format=gnu -C " + (web / "src").string() + " -cf " + archive.string() + " docs data.bin",
                      {archive}),
              0)
        << "GNU tar is needed for this test";
    NginxServer server(web.path());
    ASSERT_TRUE(server.Running()) << "nginx could not be started";
    const std::string url = server.Url("/pack.tar");

    for (const std::string member : {"docs/readme.txt", "data.bin"}) {
        const Outcome cat = RunKestrel(scratch, "cat '" + url + "#" + member + "'");
        EXPECT_EQ(cat.status, 0) << cat.err;
        const auto expected = scratch / "expected";
        ASSERT_EQ(judgeWithTool("tar -xOf " + archive.string() + " " + member + " > " + expected.string(), {archive},
                                {expected}),
                  0);
        EXPECT_EQ(cat.out, kestrel::testing::readFile(expected)) << member;
    }

    const Outcome list = RunKestrel(scratch, "ls '" + url + "'");
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "data.bin\ndocs/\n");

    const Outcome missing = RunKestrel(scratch, "cat '" + server.Url("/missing.tar") + "#docs/readme.txt'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("archive " + server.Url("/missing.tar") + ": the server answered with status 404"),
              std::string::npos)
        << missing.err;
}

}  // namespace
