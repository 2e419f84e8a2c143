/*
 * Tests ranged HTTP reads end to end against real local servers. The fixture writes a file of
 * seeded random bytes, serves its directory with nginx and keeps the same bytes in memory, so that
 * whatever a reader returns can be compared with them. A test opens a resource, places one or more
 * readers on it and reads; the access log then tells how many requests, bytes and connections that
 * took. Tests that count the reader's own requests clear the log between the open and the first
 * read. Stalled and dropped connections come from a separate fault server given the same file.
 */
#include <kestrel/remote/HttpRangeReader.hpp>
#include <kestrel/remote/HttpResource.hpp>

#include "ChildProcess.hpp"
#include "FaultServer.hpp"
#include "NginxServer.hpp"
#include "TempDir.hpp"
#include "ToolRun.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using kestrel::remote::HttpFailure;
using kestrel::remote::HttpFailureKind;
using kestrel::remote::HttpOptions;
using kestrel::remote::HttpRangeReader;
using kestrel::remote::HttpResource;
using kestrel::testing::AccessRecord;
using kestrel::testing::ChildProcess;
using kestrel::testing::FaultServer;
using kestrel::testing::NginxServer;
using kestrel::testing::TempDir;

// 3146505 bytes. The odd 777 keeps the end off any power-of-two boundary, so the last block of a
// sequential read is a partial one.
constexpr std::size_t kFileSize = 3 * 1024 * 1024 + 777;

// The same seed gives the same bytes on every run, and different seeds give different files.
// Random content makes a read from a wrong offset show up as a mismatch, which a repeating pattern
// could hide.
std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        // Keeps the low eight bits of each 32-bit number.
        c = static_cast<char>(random());
    }
    return bytes;
}

HttpOptions QuickOptions()
{
    HttpOptions options;
    options.connectTimeoutMs = 2000;
    // The stall test has to wait this limit out, so it is kept at one second.
    options.stallTimeoutSeconds = 1;
    return options;
}

std::unique_ptr<HttpResource> Open(const std::string& url, HttpFailure* failure,
                                   const HttpOptions& options = QuickOptions())
{
    return HttpResource::Open(url, options, failure);
}

// Returns just the bytes that ReadAt reports, so the length of the result shows a short read. An
// empty result can mean the end of the file, a failure or a size of zero; callers tell these apart
// with AtEnd() and Failure().
std::string Read(HttpRangeReader& reader, std::uint64_t offset, std::size_t size)
{
    std::string out(size, '\0');
    out.resize(reader.ReadAt(offset, out.data(), size));
    return out;
}

// Sets a file's modification time, so that a replacement's ETag differs
// from the file's it replaces even within one second.
void SetModified(const std::filesystem::path& file, long seconds)
{
    // Sets access and modification time alike. The ASSERT below leaves only this function when it
    // fails; the calling test carries on.
    utimbuf times{seconds, seconds};
    ASSERT_EQ(utime(file.c_str(), &times), 0);
}

class HttpRangeReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bytes_ = RandomBytes(kFileSize, 7);
        data_.write("pack.bin", bytes_);
        data_.write("empty.bin", "");
        // The extra locations give the failure and redirect tests their targets: max_ranges 0
        // makes nginx ignore Range headers, /moved.bin leads to the real file, and /loop.bin
        // redirects to itself without end.
        server_ = std::make_unique<NginxServer>(data_.path(),
                                                "    location /norange/ { max_ranges 0; alias ROOT/; }\n"
                                                "    location = /moved.bin { return 302 /pack.bin; }\n"
                                                "    location = /loop.bin { return 302 /loop.bin; }\n");
        // A fatal failure here keeps the test body from running, so tests may use server_
        // unchecked.
        ASSERT_TRUE(server_->Running()) << "nginx could not be started";
    }

    // Filters by exact URI, so a redirect and its target are counted apart.
    std::vector<AccessRecord> Requests(const std::string& uri) const
    {
        std::vector<AccessRecord> matching;
        for (const AccessRecord& record : server_->AccessLog()) {
            if (record.uri == uri) {
                matching.push_back(record);
            }
        }
        return matching;
    }

    // Declared before server_ and therefore destroyed after it: the directory outlives the server
    // that reads from it.
    TempDir data_;
    std::string bytes_;
    std::unique_ptr<NginxServer> server_;
};

TEST_F(HttpRangeReaderTest, ReadsGiveTheFilesBytesAndStopAtItsEnd)
{
    HttpFailure failure;
    auto resource = Open(server_->Url("/pack.bin"), &failure);
    ASSERT_NE(resource, nullptr) << static_cast<int>(failure.kind);
    EXPECT_EQ(resource->Length(), kFileSize);
    // The ETag is what lets a replacement of equal length be noticed later.
    EXPECT_FALSE(resource->Identity().etag.empty());
    HttpRangeReader reader(*resource);
    struct Case {
        std::uint64_t offset;
        std::size_t size;
    };
    // One reader takes all the cases in this order, so they also check that AtEnd() is set anew by
    // each read: it is true after the read past the end and false again after the empty one that
    // follows.
    const Case cases[] = {
        {0, 512},                        // the start
        {100, 20000},                    // inside the window just fetched, and on past it
        {2 * 1024 * 1024, 70000},        // far ahead: a new request
        {5000, 3000},                    // behind the window
        {kFileSize - 10, 10},            // the last bytes
        {kFileSize - 10, 100},           // across the end: cut there
        {kFileSize, 1},                  // at the end
        {kFileSize + 5000, 4},           // past it
        {12345, 0},                      // nothing asked
    };
    for (const Case& c : cases) {
        const std::string got = Read(reader, c.offset, c.size);
        // substr throws for an offset beyond the string's size, so offsets at or past the end are
        // answered here.
        const std::string want = c.offset >= kFileSize ? "" : bytes_.substr(c.offset, c.size);
        EXPECT_EQ(got, want) << "at " << c.offset << " for " << c.size;
        EXPECT_FALSE(reader.Failure()) << "at " << c.offset;
        // Reaching the last byte is not yet the end: 10 bytes asked at kFileSize - 10 come whole
        // and leave AtEnd() false, while 100 asked there yield 10 and set it.
        EXPECT_EQ(reader.AtEnd(), got.size() < c.size) << "at " << c.offset;
    }
}

TEST_F(HttpRangeReaderTest, AnAnnouncedRegionIsOneRequestOfExactlyItsBytes)
{
    HttpFailure failure;
    auto resource = Open(server_->Url("/pack.bin"), &failure);
    ASSERT_NE(resource, nullptr);
    server_->ClearAccessLog();
    HttpRangeReader reader(*resource);
    constexpr std::uint64_t kStart = 1000000;
    constexpr std::size_t kSize = 60000;
    // Announced before the first read, so that the first fetch can already cover the whole region.
    reader.WillRead(kStart, kSize);
    std::string got;
    for (std::uint64_t at = kStart; at < kStart + kSize; at += 1024) {
        // 60000 bytes in steps of 1024 take 59 reads, the last of 608 bytes. The min keeps that
        // one inside the region; reading beyond it would need a second request.
        got += Read(reader, at, static_cast<std::size_t>(std::min<std::uint64_t>(1024, kStart + kSize - at)));
    }
    EXPECT_EQ(got, bytes_.substr(kStart, kSize));
    const auto requests = Requests("/pack.bin");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].bytes, kSize);
    EXPECT_EQ(requests[0].status, 206);
}

TEST_F(HttpRangeReaderTest, SequentialReadsGrowTheirRequestsAndReuseOneConnection)
{
    HttpFailure failure;
    auto resource = Open(server_->Url("/pack.bin"), &failure);
    ASSERT_NE(resource, nullptr);
    server_->ClearAccessLog();
    HttpRangeReader reader(*resource);
    std::string got;
    for (std::uint64_t at = 0; at < kFileSize; at += 4096) {
        got += Read(reader, at, 4096);
    }
    EXPECT_EQ(got, bytes_);
    const auto requests = Requests("/pack.bin");
    std::uint64_t moved = 0;
    std::set<std::uint64_t> connections;
    for (const AccessRecord& record : requests) {
        moved += record.bytes;
        connections.insert(record.connection);
    }
    // 16 KiB, then each request twice the last: about log2(3 MiB / 16 KiB).
    EXPECT_LE(requests.size(), 10u);
    // Equality rules out both bytes fetched twice and bytes asked for beyond what was needed.
    EXPECT_EQ(moved, kFileSize - HttpResource::kHeadBytes) << "the first bytes come with the open";
    EXPECT_EQ(connections.size(), 1u);
}

// Files no longer than the first bytes the open fetches are read whole by
// the open: no request follows.
TEST_F(HttpRangeReaderTest, EmptyAndShortFilesComeWholeWithTheOpen)
{
    data_.write("short.bin", bytes_.substr(0, 100));
    for (const std::string name : {"empty.bin", "short.bin"}) {
        const std::string want = name == "empty.bin" ? "" : bytes_.substr(0, 100);
        HttpFailure failure;
        auto resource = Open(server_->Url("/" + name), &failure);
        ASSERT_NE(resource, nullptr) << name << " " << static_cast<int>(failure.kind);
        EXPECT_EQ(resource->Length(), want.size());
        server_->ClearAccessLog();
        HttpRangeReader reader(*resource);
        // Asks for more than either file holds, so the read comes back short and AtEnd() must be
        // true.
        EXPECT_EQ(Read(reader, 0, 1000), want) << name;
        EXPECT_TRUE(reader.AtEnd());
        EXPECT_FALSE(reader.Failure());
        EXPECT_TRUE(Requests("/" + name).empty()) << name;
    }
}

TEST_F(HttpRangeReaderTest, ARedirectIsFollowedOnceAndRangesAskedOfItsTarget)
{
    HttpFailure failure;
    auto resource = Open(server_->Url("/moved.bin"), &failure);
    ASSERT_NE(resource, nullptr) << static_cast<int>(failure.kind);
    EXPECT_EQ(resource->Url(), server_->Url("/pack.bin"));
    HttpRangeReader reader(*resource);
    EXPECT_EQ(Read(reader, 4096, 4096), bytes_.substr(4096, 4096));
    // The log has not been cleared, so this counts the open and the read together: a range asked
    // through the old address would make it two.
    EXPECT_EQ(Requests("/moved.bin").size(), 1u);
}

TEST_F(HttpRangeReaderTest, EachCauseOfAFailedOpenHasItsOwnResult)
{
    // The Connect case needs a port on which nothing listens.
    const int closedPort = kestrel::testing::FreeLoopbackPort();
    struct Case {
        std::string url;
        HttpFailureKind kind;
        long status;
    };
    const Case cases[] = {
        {server_->Url("/norange/pack.bin"), HttpFailureKind::RangesRefused, 0},
        {server_->Url("/missing.bin"), HttpFailureKind::Status, 404},
        {server_->Url("/loop.bin"), HttpFailureKind::TooManyRedirects, 0},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/pack.bin", HttpFailureKind::Connect, 0},
        {"ftp://127.0.0.1/pack.bin", HttpFailureKind::BadAddress, 0},
        {"http:///pack.bin", HttpFailureKind::BadAddress, 0},
    };
    for (const Case& c : cases) {
        // A fresh failure for each case, so that a result left by the one before cannot pass for
        // this one's.
        HttpFailure failure;
        EXPECT_EQ(Open(c.url, &failure), nullptr) << c.url;
        EXPECT_EQ(failure.kind, c.kind) << c.url;
        // Only the Status kind carries a code; the redirect loop and the refused range expect 0
        // although the server did answer.
        EXPECT_EQ(failure.status, c.status) << c.url;
    }
    EXPECT_STREQ(kestrel::remote::HttpFailureText({HttpFailureKind::Status, 404}),
                 "the server answered with status 404");
}

// The file is replaced by another of the same length (only its ETag tells)
// and by a shorter one: the next fetch fails as Changed, for every reader.
TEST_F(HttpRangeReaderTest, AFileReplacedMidReadFailsTheNextFetch)
{
    for (const std::size_t replacementSize : {kFileSize, kFileSize / 2}) {
        // Both passes start from the same old time; the replacement is dated 100 seconds later.
        SetModified(data_ / "pack.bin", 1000000000);
        HttpFailure failure;
        auto resource = Open(server_->Url("/pack.bin"), &failure);
        ASSERT_NE(resource, nullptr);
        HttpRangeReader reader(*resource);
        HttpRangeReader other(*resource);
        ASSERT_EQ(Read(reader, 0, 1000), bytes_.substr(0, 1000));
        data_.write("next.bin", RandomBytes(replacementSize, 9));
        SetModified(data_ / "next.bin", 1000000100);
        // Renaming within one directory swaps the file in a single step, so the server never sees
        // a half-written one.
        std::filesystem::rename(data_ / "next.bin", data_ / "pack.bin");
        EXPECT_EQ(Read(reader, 500, 100), bytes_.substr(500, 100)) << "bytes already fetched stay readable";
        // Far outside what was fetched, so a request must go out. In the second pass the new file
        // has 1573252 bytes and this offset lies past its end, yet the result must be Changed and
        // not an end of file.
        EXPECT_EQ(Read(reader, 2000000, 100), "");
        EXPECT_EQ(reader.Failure().kind, HttpFailureKind::Changed) << replacementSize;
        // This reader has not read before, and its range lies in the first bytes that came with
        // the open. It must fail all the same: the change counts for the resource, not just for
        // the reader that met it.
        EXPECT_EQ(Read(other, 0, 100), "");
        EXPECT_EQ(other.Failure().kind, HttpFailureKind::Changed);
        // Puts the original content back for the next pass, which opens a new resource.
        data_.write("pack.bin", bytes_);
    }
}

TEST_F(HttpRangeReaderTest, ManyThreadsReadOverThePooledConnections)
{
    HttpFailure failure;
    auto resource = Open(server_->Url("/pack.bin"), &failure);
    ASSERT_NE(resource, nullptr);
    server_->ClearAccessLog();
    constexpr int kThreads = 8;
    constexpr int kReadsEach = 40;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Threads share the resource, but each read has a reader of its own. Mismatches are
        // counted in an atomic and checked after the joins.
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            for (int i = 0; i < kReadsEach; ++i) {
                HttpRangeReader reader(*resource);
                const std::uint64_t at = random() % kFileSize;
                const std::size_t size = 1 + random() % 30000;
                reader.WillRead(at, size);
                // Near the end of the file the read and substr are cut at the same place, so a
                // range running over it still compares equal. A failed read comes back short and
                // counts as wrong.
                if (Read(reader, at, size) != bytes_.substr(at, size)) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    std::set<std::uint64_t> connections;
    for (const AccessRecord& record : Requests("/pack.bin")) {
        connections.insert(record.connection);
    }
    // 320 readers may use no more connections than there are threads, so connections must pass
    // from one reader to the next.
    EXPECT_LE(connections.size(), static_cast<std::size_t>(kThreads));
}

TEST_F(HttpRangeReaderTest, StalledAndDroppedConnectionsFailByTheirCause)
{
    struct Case {
        const char* mode;
        HttpFailureKind kind;
    };
    const Case cases[] = {
        {"stall", HttpFailureKind::Timeout},
        {"drop", HttpFailureKind::Transfer},
        {"drop-once", HttpFailureKind::None},  // retried once, and whole
    };
    for (const Case& c : cases) {
        FaultServer faults(data_ / "pack.bin", c.mode);
        ASSERT_TRUE(faults.Running()) << "the fault server could not be started";
        HttpFailure failure;
        auto resource = Open(faults.Url(), &failure);
        ASSERT_NE(resource, nullptr) << c.mode;
        HttpRangeReader reader(*resource);
        reader.WillRead(1000, 200000);
        const std::string got = Read(reader, 1000, 200000);
        EXPECT_EQ(reader.Failure().kind, c.kind) << c.mode;
        if (c.kind == HttpFailureKind::None) {
            EXPECT_EQ(got, bytes_.substr(1000, 200000));
        } else {
            // How much arrives before the fault is not fixed, so whatever came is compared as a
            // prefix.
            EXPECT_EQ(got, bytes_.substr(1000, got.size())) << "what came before the fault is right";
            EXPECT_LT(got.size(), 200000u);
        }
    }
}

// TLS: a server whose certificate a test authority signed is refused until
// that authority is named as the CA bundle.
TEST_F(HttpRangeReaderTest, TlsIsVerifiedAgainstTheNamedBundle)
{
    using kestrel::testing::runTool;
    TempDir keys;
    const auto ca = keys / "ca.pem";
    const auto cert = keys / "server.pem";
    const auto key = keys / "server.key";
    const std::string dir = keys.path().string();
    ASSERT_EQ(runTool("cd " + dir + " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-ca"
                      " -keyout ca.key -out ca.pem 2>/dev/null"
                      " && openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key"
                      " -out server.csr 2>/dev/null"
                      " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf"
                      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
                      " -extfile ext.cnf -out server.pem 2>/dev/null",
                      {ca, cert, key}),
              0);
    NginxServer tls(data_.path(), "", cert, key);
    ASSERT_TRUE(tls.Running());
    HttpFailure failure;
    // The default options do not name the test authority, so the open must fail at the
    // certificate, before any file data.
    EXPECT_EQ(Open(tls.Url("/pack.bin"), &failure), nullptr);
    EXPECT_EQ(failure.kind, HttpFailureKind::Tls);
    HttpOptions options = QuickOptions();
    options.caBundle = ca.string();
    auto resource = Open(tls.Url("/pack.bin"), &failure, options);
    ASSERT_NE(resource, nullptr) << static_cast<int>(failure.kind);
    HttpRangeReader reader(*resource);
    EXPECT_EQ(Read(reader, 777, 5000), bytes_.substr(777, 5000));
}

}  // namespace
