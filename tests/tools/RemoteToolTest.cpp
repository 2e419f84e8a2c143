// The tool on an archive that nginx serves on 127.0.0.1: cat gives GNU tar's
// bytes, ls lists the archive, and a failure names the server's reason. The
// HTTP client is loaded only for a remote address, and a system without a
// usable one fails remote addresses alone.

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

// Runs the tool with arguments; environment, when given, is a shell's
// assignments put before it.
Outcome RunKestrel(const TempDir& scratch, const std::string& arguments, const std::string& environment = "")
{
    const std::string out = (scratch / "stdout").string();
    const std::string err = (scratch / "stderr").string();
    const std::string command = environment + " " + KESTREL_TOOL + " " + arguments + " >" + out + " 2>" + err;
    const int raw = std::system(command.c_str());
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

// The dynamic linker's account of the files it loads (LD_DEBUG=files) names
// the HTTP client for a remote address and for nothing else.
TEST(RemoteTool, OnlyARemoteAddressLoadsTheHttpClient)
{
    TempDir web;
    TempDir scratch;
    web.write("src/docs/readme.txt", "first line\nsecond line\n");
    web.write("text.txt", "plain text\n");
    const auto archive = web / "pack.tar";
    const auto gzip = web / "text.txt.gz";
    ASSERT_EQ(runTool("tar --format=gnu -C " + (web / "src").string() + " -cf " + archive.string() + " docs", {archive}),
              0)
        << "GNU tar is needed for this test";
    ASSERT_EQ(runTool("gzip -k " + (web / "text.txt").string(), {gzip}), 0) << "gzip is needed for this test";
    NginxServer server(web.path());
    ASSERT_TRUE(server.Running()) << "nginx could not be started";
    const std::string traced = "LD_DEBUG=files";

    for (const std::string& arguments : {"cat '" + archive.string() + "#docs/readme.txt' " + gzip.string(),
                                        "ls -R " + archive.string(), "stat " + archive.string()}) {
        const Outcome local = RunKestrel(scratch, arguments, traced);
        EXPECT_EQ(local.status, 0) << arguments << "\n" << local.err;
        EXPECT_NE(local.err.find("libstdc++"), std::string::npos) << "no account of the loaded files: " << local.err;
        EXPECT_EQ(local.err.find("libcurl"), std::string::npos) << arguments << " loaded the HTTP client";
    }
    const Outcome remote = RunKestrel(scratch, "cat '" + server.Url("/pack.tar") + "#docs/readme.txt'", traced);
    EXPECT_EQ(remote.status, 0) << remote.err;
    EXPECT_EQ(remote.out, "first line\nsecond line\n");
    EXPECT_NE(remote.err.find("libcurl"), std::string::npos) << "the remote read did not load the HTTP client";
}

// A library of the HTTP client's name that lacks its functions comes first
// on the library path: a remote address fails as unsupported, and the local
// file named beside it is read all the same.
TEST(RemoteTool, WithoutAUsableHttpClientOnlyRemoteAddressesFail)
{
    TempDir scratch;
    scratch.write("local.txt", "local bytes\n");
    const std::string address = "http://127.0.0.1:9/pack.tar";
    const Outcome run = RunKestrel(scratch, "cat " + (scratch / "local.txt").string() + " '" + address + "#docs/readme.txt'",
                                   std::string("LD_LIBRARY_PATH=") + UNUSABLE_HTTP_CLIENT_DIR);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "local bytes\n");
    EXPECT_NE(run.err.find("archive " + address + ": remote archives are not supported in this build"),
              std::string::npos)
        << run.err;
}

}  // namespace
