// Archives on a web server (nginx on 127.0.0.1), read in place through the
// same operations as local ones: listings and member bytes compared with GNU
// tar's on the same archive, and the requests each read costs counted from
// the server's access log.

#include <kestrel/adapter/MTlibraryStream.hpp>
#include <kestrel/archive/MCTT_TarFile.hpp>
#include <kestrel/streams/MCTT_iostream.hpp>

#include "../streams/StreamTestSupport.hpp"
#include "FaultServer.hpp"
#include "NginxServer.hpp"
#include "TempDir.hpp"
#include "ToolRun.hpp"

#include <gtest/gtest.h>

#include <link.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kestrel::testing::AccessRecord;
using kestrel::testing::judgeWithTool;
using kestrel::testing::NginxServer;
using kestrel::testing::runTool;
using kestrel::testing::TempDir;

// The members are small/m100.txt to small/m139.txt. Three digits in each name keep name order
// equal to number order, and tests that ask for small/m139.txt as the last member depend on this
// count.
constexpr std::size_t kSmallMembers = 40;

// Each char becomes one UTF-16 unit with no decoding, so the text must be ASCII.
kestrel::path PathOf(const std::string& text) { return kestrel::path(kestrel::ustring(text.begin(), text.end()), true); }

kestrel::ustring U(const std::string& text) { return kestrel::ustring(text.begin(), text.end()); }

std::string RandomText(std::size_t size, unsigned seed)
{
    // The standard fixes the sequence of mt19937 for a given seed, so a member has the same bytes
    // on every run. Each member gets a seed of its own, so bytes taken from the wrong member or
    // offset show up in a comparison.
    std::mt19937 random(seed);
    std::string text(size, '\0');
    for (char& c : text) {
        c = static_cast<char>('a' + random() % 26);
    }
    return text;
}

// An archive GNU tar wrote from a small tree, served by nginx.
class RemoteArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without an
        // archive or a server.
        ASSERT_EQ(runTool("tar --version >/dev/null 2>&1"), 0) << "GNU tar is needed for this test";
        src_.write("docs/readme.txt", "read me\nsecond line\n");
        src_.write("docs/deep/inner.txt", RandomText(3000, 1));
        src_.write("data/big.bin", RandomText(300000, 2));
        src_.write("empty.txt", "");
        for (std::size_t i = 0; i < kSmallMembers; ++i) {
            // Sizes run from 700 to 700 + 97 * 39 = 4483 bytes, 103660 in all, so the padding up
            // to tar's 512-byte blocks varies from member to member.
            src_.write("small/m" + std::to_string(100 + i) + ".txt", RandomText(700 + 97 * i, 3 + i));
        }
        Make(web_ / "pack.tar");
        // In nginx max_ranges 0 turns byte ranges off. AFailedOpenSaysWhy uses this location to
        // meet a server that has the archive but will not give parts of it.
        server_ = std::make_unique<NginxServer>(web_.path(),
                                                "    location /norange/ { max_ranges 0; alias ROOT/; }\n");
        ASSERT_TRUE(server_->Running()) << "nginx could not be started";
    }

    void Make(const std::filesystem::path& archive)
    {
        // Sorting fixes the order inside each folder, while the operands keep the order given:
        // docs comes first and small/m139.txt last. The ASSERT leaves only this method, so a
        // caller runs on after a failure, though gtest still skips the test body when the caller
        // is SetUp.
        ASSERT_EQ(runTool("tar --format=gnu --sort=name -C " + src_.path().string() + " -cf " + archive.string() +
                              " docs data empty.txt small",
                          {archive}),
                  0);
    }

    // What GNU tar lists of the archive: the names of its regular members.
    std::set<std::string> TarMembers()
    {
        const auto list = scratch_ / "list.txt";
        const auto archive = web_ / "pack.tar";
        // The awk filter keeps lines whose mode string starts with "-", which drops the folders,
        // and prints the last field. A member name with a space would be cut, so the fixture has
        // none. EXPECT is used because ASSERT cannot return from a function with a result.
        EXPECT_EQ(judgeWithTool("tar -tvf " + archive.string() + " | awk '$1 ~ /^-/ {print $NF}' > " +
                                    list.string(),
                                {archive}, {list}),
                  0);
        std::set<std::string> names;
        std::istringstream lines(kestrel::testing::readFile(list));
        for (std::string line; std::getline(lines, line);) {
            names.insert(line);
        }
        return names;
    }

    std::string TarBytes(const std::string& member)
    {
        const auto out = scratch_ / "member.out";
        // The bytes come from pack.tar as it stands on disk at the time of the call, so a test
        // that replaces the archive gets the new one's bytes from then on.
        const auto archive = web_ / "pack.tar";
        EXPECT_EQ(judgeWithTool("tar -xOf " + archive.string() + " " + member + " > " + out.string(), {archive},
                                {out}),
                  0);
        return kestrel::testing::readFile(out);
    }

    std::string Url(const std::string& path) const { return server_->Url(path); }

    // Reads a member through io_fopen and io_fread, as the host would.
    static std::string ReadThroughStream(const std::string& address, bool* opened)
    {
        MCTT_iostream stream;
        *opened = stream.io_fopen(PathOf(address), "rb") == MCTT_iostream::kOpened;
        // Stays empty both when the open fails and when the member has no bytes, as with
        // empty.txt, so callers have to look at *opened too.
        std::string bytes;
        char chunk[1000];
        // *opened is tested first, so nothing is read from a stream that did not open. With an
        // element size of 1 the result counts bytes, and the last, shorter piece is appended at
        // its real length.
        for (std::size_t got; *opened && (got = stream.io_fread(chunk, 1, sizeof chunk)) > 0;) {
            bytes.append(chunk, got);
        }
        stream.io_fclose();
        return bytes;
    }

    std::vector<AccessRecord> Reads() const
    {
        std::vector<AccessRecord> records;
        for (const AccessRecord& record : server_->AccessLog()) {
            // An exact match leaves out the compressed archives and the /norange/ location; tests
            // on those count from the whole log.
            if (record.uri == "/pack.tar") {
                records.push_back(record);
            }
        }
        return records;
    }

    TempDir src_;
    TempDir web_;
    TempDir scratch_;
    // Declared after the folders and so destroyed before them: the server goes while the folder it
    // serves still exists.
    std::unique_ptr<NginxServer> server_;
};

// Whether the HTTP client library is among the objects this process has
// loaded, as the dynamic linker lists them.
bool HttpClientLoaded()
{
    // dl_iterate_phdr stops at the first nonzero result and returns it, so a nonzero value below
    // means that one object matched. The lambda captures nothing, which lets it convert to the C
    // callback type.
    const auto isClient = [](dl_phdr_info* info, std::size_t, void*) -> int {
        const char* name = info->dlpi_name;
        return name != nullptr && std::strstr(name, "libcurl") != nullptr ? 1 : 0;
    };
    return dl_iterate_phdr(isClient, nullptr) != 0;
}

// Lists every folder from the top down and collects the member paths.
void ListAll(MCTT_iostream& stream, const std::string& base, const std::string& folder, std::set<std::string>& found,
             MCTT_TarFile& archive)
{
    std::set<kestrel::ustring> names;
    // An empty folder name gives an address ending in "#", which lists the top level. The ASSERT
    // ends this level only; the callers above it carry on with their remaining names.
    ASSERT_GE(stream.io_listDir(PathOf(base + "#" + folder), names), 0) << folder;
    for (const kestrel::ustring& name : names) {
        // Listings give bare names, so the path is rebuilt on the way down: "docs" at the top,
        // then "docs/deep", then "docs/deep/inner.txt". Narrowing each unit to a char holds for
        // ASCII names only.
        const std::string path = (folder.empty() ? "" : folder + "/") + std::string(name.begin(), name.end());
        // A listing does not tell folders from members; the separately opened archive does, which
        // is why callers pass both it and the stream.
        if (archive.GetEntryKind(U(path)) == MCTT_EntryKind::Folder) {
            ListAll(stream, base, path, found, archive);
        } else {
            found.insert(path);
        }
    }
}

TEST_F(RemoteArchiveTest, ListingsAndMemberBytesAreGnuTars)
{
    const std::string base = Url("/pack.tar");
    MCTT_TarFile archive;
    ASSERT_EQ(archive.Open(PathOf(base)), 0) << archive.GetLastError();
    MCTT_iostream stream;
    std::set<std::string> listed;
    ListAll(stream, base, "", listed, archive);
    const std::set<std::string> members = TarMembers();
    EXPECT_EQ(listed, members);
    for (const std::string& member : members) {
        bool opened = false;
        EXPECT_EQ(ReadThroughStream(base + "#" + member, &opened), TarBytes(member)) << member;
        // Needed for empty.txt, where a failed open would give the same empty string as a correct
        // read.
        EXPECT_TRUE(opened) << member;
    }
}

// The library loads its HTTP client only for a remote address: reading a
// local archive (the same archive, its members and listings) leaves it
// unloaded, and the first remote open loads it.
TEST_F(RemoteArchiveTest, TheHttpClientIsLoadedOnlyByTheFirstRemoteOpen)
{
    const std::string local = (web_ / "pack.tar").string();
    // This looks at the whole process, so it holds only if nothing earlier in the same process has
    // loaded the client, such as another test of this fixture.
    ASSERT_FALSE(HttpClientLoaded()) << "loaded before anything was read";
    MCTT_TarFile archive;
    ASSERT_EQ(archive.Open(PathOf(local)), 0) << archive.GetLastError();
    MCTT_iostream stream;
    std::set<std::string> listed;
    ListAll(stream, local, "", listed, archive);
    EXPECT_EQ(listed, TarMembers());
    bool opened = false;
    EXPECT_EQ(ReadThroughStream(local + "#docs/readme.txt", &opened), TarBytes("docs/readme.txt"));
    EXPECT_TRUE(opened);
    EXPECT_FALSE(HttpClientLoaded()) << "a local archive loaded the HTTP client";

    EXPECT_EQ(ReadThroughStream(Url("/pack.tar") + "#docs/readme.txt", &opened), TarBytes("docs/readme.txt"));
    EXPECT_TRUE(opened);
    EXPECT_TRUE(HttpClientLoaded()) << "a remote archive was read without the HTTP client";
}

// The host's library stream over a remote member: its length, its bytes, and
// the same bytes again after a rewind.
TEST_F(RemoteArchiveTest, TheLibraryStreamReadsARemoteMember)
{
    const std::string expected = TarBytes("data/big.bin");
    MTlibraryStream stream;
    ASSERT_EQ(stream.open(PathOf(Url("/pack.tar") + "#data/big.bin")), 0);
    EXPECT_EQ(stream.length(), expected.size());
    for (int pass = 0; pass < 2; ++pass) {
        std::string bytes;
        char chunk[4096];
        // got starts at 1 only to enter the loop; each read then sets it, and 0 marks the end. The
        // 300000 bytes need at least 74 reads of 4096.
        for (std::uint64_t got = 1; got > 0;) {
            ASSERT_EQ(stream.read(chunk, sizeof chunk, got), 0);
            bytes.append(chunk, got);
        }
        EXPECT_EQ(bytes, expected) << "pass " << pass;
        EXPECT_EQ(stream.rewind(), 0);
    }
    EXPECT_EQ(stream.close(), 0);
}

TEST_F(RemoteArchiveTest, OneSmallMemberIsOneRequestOfAboutItsLength)
{
    MCTT_TarFile archive;
    ASSERT_EQ(archive.Open(PathOf(Url("/pack.tar"))), 0) << archive.GetLastError();
    // Cleared after the open, so that only the requests made for the member are counted.
    server_->ClearAccessLog();
    const std::int32_t id = archive.lfopen(U("docs/deep/inner.txt"), "rb");
    ASSERT_NE(id, 0);
    std::vector<char> buffer(4000);
    const std::uint64_t first = archive.lfread(buffer.data(), 1, 100, id);
    // Asks for 3900 bytes where 2900 are left, so the count comes back short at the member's end.
    // Both reads together must cost a single request.
    const std::uint64_t rest = archive.lfread(buffer.data() + first, 1, buffer.size() - first, id);
    EXPECT_EQ(std::string(buffer.data(), first + rest), TarBytes("docs/deep/inner.txt"));
    const auto reads = Reads();
    ASSERT_EQ(reads.size(), 1u);
    // The limit is 3000 + 16384 = 19384 bytes, which leaves room for some reading ahead but not
    // for the whole archive of more than 400000.
    EXPECT_LE(reads[0].bytes, 3000u + 16 * 1024);
    archive.lfclose(id);
}

TEST_F(RemoteArchiveTest, MembersReadInOrderShareRequests)
{
    MCTT_TarFile archive;
    ASSERT_EQ(archive.Open(PathOf(Url("/pack.tar"))), 0) << archive.GetLastError();
    server_->ClearAccessLog();
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < kSmallMembers; ++i) {
        const std::string name = "small/m" + std::to_string(100 + i) + ".txt";
        const std::int32_t id = archive.lfopen(U(name), "rb");
        ASSERT_NE(id, 0) << name;
        // Larger than the biggest small member, 4483 bytes, so one lfread takes a whole member and
        // the resize cuts the string to what was read.
        std::string bytes(10000, '\0');
        bytes.resize(archive.lfread(bytes.data(), 1, bytes.size(), id));
        EXPECT_EQ(bytes, kestrel::testing::readFile(src_ / name)) << name;
        total += bytes.size();
        archive.lfclose(id);
    }
    const auto reads = Reads();
    // Eight requests for 40 members means at least five members to a request on average.
    EXPECT_LE(reads.size(), 8u) << "for " << kSmallMembers << " members";
    std::uint64_t moved = 0;
    for (const AccessRecord& record : reads) {
        moved += record.bytes;
    }
    // With a total of 103660 bytes the limit is 223704. It leaves room for the headers and padding
    // between members, yet stays well below the size of the archive.
    EXPECT_LE(moved, 2 * total + 16 * 1024);
}

TEST_F(RemoteArchiveTest, AFailedOpenSaysWhy)
{
    struct Case {
        std::string path;
        const char* text;
    };
    const Case cases[] = {
        {"/missing.tar", "the server answered with status 404"},
        {"/norange/pack.tar", "the server refuses range requests"},
    };
    for (const Case& c : cases) {
        // A new object for each case, so the error text cannot be left over from the case before.
        MCTT_TarFile archive;
        EXPECT_EQ(archive.Open(PathOf(Url(c.path))), -1) << c.path;
        ASSERT_NE(archive.GetLastError(), nullptr) << c.path;
        EXPECT_STREQ(archive.GetLastError(), c.text);
        // Starts as true, so the check below passes only if the failed open really sets it to
        // false.
        bool opened = true;
        EXPECT_EQ(ReadThroughStream(Url(c.path) + "#docs/readme.txt", &opened), "");
        EXPECT_FALSE(opened) << c.path;
    }
}

// Compressed archives on a web server read as local ones do: known by their
// first bytes, listed and read as GNU tar lists and extracts them, through
// the compressed addresses too.
TEST_F(RemoteArchiveTest, CompressedArchivesOnAWebServerReadAsGnuTarsDo)
{
    struct Case {
        const char* name;
        const char* tarOption;
    };
    std::vector<Case> cases = {{"pack.tar.gz", "-z"}};
#ifdef KESTREL_ZSTD_XZ
    cases.push_back({"pack.tar.zst", "--zstd"});
    cases.push_back({"pack.tar.xz", "-J"});
#endif
    // Taken from the uncompressed pack.tar, which holds the same tree, so one list serves for
    // every compression.
    const std::set<std::string> members = TarMembers();
    for (const Case& c : cases) {
        const auto archive = web_ / c.name;
        ASSERT_EQ(runTool("tar --format=gnu --sort=name " + std::string(c.tarOption) + " -C " + src_.path().string() +
                              " -cf " + archive.string() + " docs data empty.txt small",
                          {archive}),
                  0)
            << c.name;
        const std::string base = Url("/" + std::string(c.name));
        MCTT_TarFile opened;
        ASSERT_EQ(opened.Open(PathOf(base)), 0) << c.name << ": " << opened.GetLastError();
        MCTT_iostream stream;
        std::set<std::string> listed;
        ListAll(stream, base, "", listed, opened);
        EXPECT_EQ(listed, members) << c.name;
        // One member near the start, one much longer than the others and the very last one, so
        // reads have to reach different depths of the compressed data.
        for (const std::string member : {"docs/readme.txt", "data/big.bin", "small/m139.txt"}) {
            bool ok = false;
            EXPECT_EQ(ReadThroughStream(base + "#" + member, &ok), TarBytes(member)) << c.name << " " << member;
            EXPECT_TRUE(ok) << c.name << " " << member;
        }
    }
}

// A compressed archive's saved index, its seek points with it, serves a
// second open at the cost of the first bytes alone, and reads from it give
// GNU tar's bytes.
TEST_F(RemoteArchiveTest, ACompressedArchivesSavedIndexServesASecondOpen)
{
    TempDir cache;
    // The index folder is set for the class, not for one archive, so it outlasts this test unless
    // it is set back at the end.
    MCTT_TarFile::SetIndexFolder(kestrel::testing::pathOf(cache.path()));
    const auto archive = web_ / "pack.tar.gz";
    ASSERT_EQ(runTool("tar --format=gnu -z -C " + src_.path().string() + " -cf " + archive.string() +
                          " docs data empty.txt small",
                      {archive}),
              0);
    const std::string base = Url("/pack.tar.gz");
    {
        // The block destroys the first archive before the second opens, so the second cannot lean
        // on an object that is still alive.
        MCTT_TarFile first;
        ASSERT_EQ(first.Open(PathOf(base)), 0) << first.GetLastError();
    }
    server_->ClearAccessLog();
    MCTT_TarFile second;
    ASSERT_EQ(second.Open(PathOf(base)), 0) << second.GetLastError();
    // Counted here because Reads() looks only at /pack.tar.
    std::size_t requests = 0;
    for (const AccessRecord& record : server_->AccessLog()) {
        requests += record.uri == "/pack.tar.gz" ? 1 : 0;
    }
    EXPECT_EQ(requests, 1u) << "the first bytes alone";
    const std::int32_t id = second.lfopen(U("data/big.bin"), "rb");
    ASSERT_NE(id, 0);
    std::vector<char> bytes(400000);
    bytes.resize(second.lfread(bytes.data(), 1, bytes.size(), id));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), TarBytes("data/big.bin"));
    second.lfclose(id);
    // Without this, later tests in the same process would still point at the folder of a destroyed
    // TempDir, and their request counts could change.
    MCTT_TarFile::SetIndexFolder(kestrel::path());
}

// A scan that cannot fetch the archive fails the open, with the cause, and
// leaves nothing in the archive table: the next open asks again.
TEST_F(RemoteArchiveTest, AScanThatCannotFetchTheArchiveFailsTheOpen)
{
    kestrel::testing::FaultServer faults(web_ / "pack.tar", "drop");
    ASSERT_TRUE(faults.Running()) << "the fault server could not be started";
    MCTT_TarFile archive;
    EXPECT_EQ(archive.Open(PathOf(faults.Url())), -1);
    ASSERT_NE(archive.GetLastError(), nullptr);
    EXPECT_STREQ(archive.GetLastError(), "the connection broke off");
    // A scan that broke off must not report an end as a finished one does, or a partial index
    // could pass for a whole one.
    EXPECT_EQ(archive.GetScanEnd().kind, MCTT_ScanEndKind::NotScanned);
}

TEST_F(RemoteArchiveTest, AnArchiveReplacedAfterOpeningFailsItsReads)
{
    MCTT_TarFile archive;
    ASSERT_EQ(archive.Open(PathOf(Url("/pack.tar"))), 0) << archive.GetLastError();
    // Both texts fit in one 512-byte block, so the new archive has the same length and the same
    // member positions as the old one. Only the modification time and the content tell them apart.
    src_.write("docs/readme.txt", "changed\n");
    Make(web_ / "next.tar");
    // nginx builds Last-Modified and ETag from the modification time, the latter with the length.
    // The two archives may be written within the same second, so the new one gets a time that is
    // certain to differ.
    utimbuf later{2000000000, 2000000000};
    ASSERT_EQ(utime((web_ / "next.tar").c_str(), &later), 0);
    // A rename within one folder swaps the file in a single step, so the server cannot serve a
    // half-written archive.
    std::filesystem::rename(web_ / "next.tar", web_ / "pack.tar");
    // The last member lies past the first bytes, which the open kept.
    const std::int32_t inner = archive.lfopen(U("small/m139.txt"), "rb");
    // Opening the member still succeeds, because its position comes from the index made before the
    // change; the failure appears on the first read.
    ASSERT_NE(inner, 0);
    // A failed fetch gives the same value as the real end of a member, so GetLastError has to tell
    // the two apart.
    EXPECT_EQ(archive.lfgetc(inner), MCTT_TarFile::kEndOfMember);
    ASSERT_NE(archive.GetLastError(), nullptr);
    EXPECT_STREQ(archive.GetLastError(), "the archive changed on the server");
    const std::int32_t id = archive.lfopen(U("data/big.bin"), "rb");
    ASSERT_NE(id, 0);
    std::vector<char> bytes(20000);
    const std::uint64_t got = archive.lfread(bytes.data(), 1, bytes.size(), id);
    // For lfread a failed fetch shows as a short count, so the caller must compare the count with
    // what was asked for.
    EXPECT_LT(got, bytes.size()) << "no byte of the new archive";
    EXPECT_EQ(std::string(bytes.data(), got), TarBytes("data/big.bin").substr(0, got)) << "the old bytes alone";
    EXPECT_STREQ(archive.GetLastError(), "the archive changed on the server");
}

// The open asks for the first bytes, the scan streams the archive in one
// request; with an index folder a second open takes the saved index and
// costs the first bytes alone, until the archive changes on the server.
TEST_F(RemoteArchiveTest, ASavedIndexServesWhileTheServerGivesTheSameArchive)
{
    TempDir cache;
    MCTT_TarFile::SetIndexFolder(kestrel::testing::pathOf(cache.path()));
    const auto listTop = [&](std::set<kestrel::ustring>& names) {
        // Each call opens and destroys its own archive object, so what a later call saves in
        // requests comes from the index folder and not from this object.
        MCTT_TarFile archive;
        EXPECT_EQ(archive.Open(PathOf(Url("/pack.tar"))), 0) << archive.GetLastError();
        archive.ListTarDir(U(""), names);
    };
    std::set<kestrel::ustring> first;
    listTop(first);
    EXPECT_EQ(Reads().size(), 2u) << "the first bytes, then one streaming scan";
    server_->ClearAccessLog();
    std::set<kestrel::ustring> again;
    listTop(again);
    EXPECT_EQ(again, first);
    EXPECT_EQ(Reads().size(), 1u) << "the first bytes alone";

    src_.write("added.txt", "new\n");
    ASSERT_EQ(runTool("tar --format=gnu -C " + src_.path().string() + " -cf " + (web_ / "next.tar").string() +
                          " docs data empty.txt small added.txt",
                      {web_ / "next.tar"}),
              0);
    // As in the test above, a time that must differ makes the server describe the file as another
    // one, which sends the saved index out of use.
    utimbuf later{2000000000, 2000000000};
    ASSERT_EQ(utime((web_ / "next.tar").c_str(), &later), 0);
    std::filesystem::rename(web_ / "next.tar", web_ / "pack.tar");
    server_->ClearAccessLog();
    std::set<kestrel::ustring> changed;
    listTop(changed);
    EXPECT_EQ(Reads().size(), 2u) << "scanned again";
    EXPECT_EQ(changed.count(U("added.txt")), 1u);
    MCTT_TarFile::SetIndexFolder(kestrel::path());
}

// Threads reading members of one remote archive at once, each through its
// own stream, over the archive's pooled connections.
TEST_F(RemoteArchiveTest, ThreadsReadMembersAtOnce)
{
    const std::string base = Url("/pack.tar");
    std::vector<std::pair<std::string, std::string>> members;
    for (std::size_t i = 0; i < kSmallMembers; ++i) {
        const std::string name = "small/m" + std::to_string(100 + i) + ".txt";
        members.emplace_back(name, kestrel::testing::readFile(src_ / name));
    }
    members.emplace_back("data/big.bin", kestrel::testing::readFile(src_ / "data/big.bin"));
    bool opened = false;
    // One read on this thread first, so the archive has been opened successfully before the
    // threads start.
    ASSERT_EQ(ReadThroughStream(base + "#docs/readme.txt", &opened), "read me\nsecond line\n");
    constexpr int kThreads = 8;
    // The threads only count mismatches, and the one check on the total is made after they have
    // all been joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Thread t takes t, t + 8, t + 16 and so on below 3 * 41 = 123, so each index belongs
            // to one thread and each member is read three times. As 41 leaves 1 when divided by 8,
            // the three reads of a member fall to three different threads.
            for (std::size_t i = static_cast<std::size_t>(t); i < 3 * members.size(); i += kThreads) {
                const auto& [name, content] = members[i % members.size()];
                bool ok = false;
                if (ReadThroughStream(base + "#" + name, &ok) != content || !ok) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(RemoteArchiveTest, AddressesKeepTheirSplitAndPlainRemotePathsOpenNothing)
{
    MCTT_iostream stream;
    // The fixture serves nothing on port 1; the split has to come from the text of the address
    // alone.
    const kestrel::path address = PathOf("http://127.0.0.1:1/a/pack.tar#docs/readme.txt");
    EXPECT_EQ(stream.ScanURL(address), MCTT_iostream::kArchiveAddress);
    kestrel::path archive(u"", true);
    kestrel::ustring member;
    EXPECT_EQ(stream.ScanTarURL(address, archive, member), MCTT_iostream::kSplit);
    EXPECT_EQ(archive.string(), U("http://127.0.0.1:1/a/pack.tar"));
    EXPECT_EQ(member, U("docs/readme.txt"));
    // No marker: a remote file that is no archive member is never looked
    // for on the local file system, even where a relative path of that text
    // exists, and a remote folder is not listed.
    const std::string url = Url("/pack.tar");
    TempDir cwd;
    cwd.write(url.substr(0, url.find("//")) + "/" + url.substr(url.find("//") + 2), "local");
    cwd.write("http:/127.0.0.1/folder/x", "local");
    const std::filesystem::path before = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is put back below before cwd is
    // destroyed.
    std::filesystem::current_path(cwd.path());
    EXPECT_EQ(stream.io_fopen(PathOf(url), "rb"), MCTT_iostream::kNotOpened);
    std::set<kestrel::ustring> names;
    // -1 sets a refused listing apart from an empty folder, which would give 0.
    EXPECT_EQ(stream.io_listDir(PathOf("http://127.0.0.1/folder"), names), -1);
    EXPECT_TRUE(names.empty());
    std::filesystem::current_path(before);
    // The whole log is checked, not only /pack.tar: refusing the plain remote path must not cost
    // even one request.
    EXPECT_TRUE(server_->AccessLog().empty());
}

}  // namespace
