// Many threads opening, reading and closing members of the same and of
// different archives at once, each byte compared with the member's content.
// The thread-sanitizer leg runs these to find races in the archives.

#include <kestrel/adapter/MTlibraryStream.hpp>
#include <kestrel/archive/MCTT_TarFile.hpp>
#include <kestrel/streams/MCTT_iostream.hpp>

#include "../streams/GzipFixtures.hpp"
#include "../streams/StreamTestSupport.hpp"
#include "TempDir.hpp"
#include "ToolRun.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using kestrel::testing::pathOf;
using kestrel::testing::TempDir;

namespace {

// With these values there are 27 members, 9 sizes in each of 3 archives, and each thread runs 60
// rounds. That is enough for every thread to visit each member at least twice in the first test.
constexpr int kThreads = 8;
constexpr int kRoundsPerThread = 60;
constexpr int kArchives = 3;
// Sizes on and around the 512-byte blocks, and members of many blocks.
constexpr std::size_t kMemberSizes[] = {0, 1, 511, 512, 513, 1024, 3000, 20000, 70000};
constexpr std::size_t kMaxChunk = 3000;

struct Member {
    std::string archive;  // the archive's path
    std::string name;
    std::string content;
};

// Archives written by GNU tar, each with members of every size in its own
// folder, and contents that differ from member to member.
class Archives {
public:
    // Fills members archive by archive, in the order of kMemberSizes, so members.front() is the
    // empty member of pack0. Everything is written before any thread starts; the tests then hold
    // the object const and the threads read it without a lock.
    Archives()
    {
        std::uint32_t seed = 1;
        for (int a = 0; a < kArchives; ++a) {
            const std::string source = "src" + std::to_string(a);
            for (std::size_t size : kMemberSizes) {
                Member m;
                m.archive = (dir / ("pack" + std::to_string(a) + ".tar")).string();
                m.name = "lib/m" + std::to_string(size) + ".txt";
                // The seed grows across archives too, so pack0 and pack1 hold different text under
                // the same member name. A read that ends up in the wrong archive then shows as
                // wrong bytes.
                m.content = kestrel::testing::sampleText(size, seed++);
                dir.write(source + "/" + m.name, m.content);
                members.push_back(std::move(m));
            }
            const std::filesystem::path archive = dir / ("pack" + std::to_string(a) + ".tar");
            // With -C, tar stores names relative to the source folder, such as lib/m512.txt, which
            // is what m.name holds.
            const int rc = kestrel::testing::runTool("tar --format=ustar -C " +
                                                         kestrel::testing::shellQuote((dir / source).string()) + " -cf " +
                                                         kestrel::testing::shellQuote(archive.string()) + " lib",
                                                     {archive});
            // A constructor cannot use the fatal ASSERT_ macros, so a failed tar run is recorded
            // here and the test carries on.
            EXPECT_EQ(rc, 0) << "GNU tar is needed for this fixture";
        }
    }

    kestrel::path address(const Member& m) const { return pathOf(m.archive + "#" + m.name); }

    TempDir dir;
    std::vector<Member> members;
};

// Collects what went wrong on any thread; the test checks it after joining.
class Faults {
public:
    // Called from the worker threads, so both the list and the count change under the lock.
    void add(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the first ten texts are kept, while the count goes on. One broken archive could
        // otherwise report a fault in each of 480 rounds.
        if (faults_.size() < kKept) {
            faults_.push_back(what);
        }
        ++count_;
    }
    // Reads without the lock, so it may run only once onThreads has returned and every worker is
    // joined.
    void check() const
    {
        EXPECT_EQ(count_, 0u);
        for (const std::string& fault : faults_) {
            ADD_FAILURE() << fault;
        }
    }

private:
    static constexpr std::size_t kKept = 10;
    std::mutex mutex_;
    std::vector<std::string> faults_;
    std::size_t count_ = 0;
};

// Runs body(thread) on kThreads threads that start together.
template <class Body>
void onThreads(Body body)
{
    // Holds back the threads created first until the last one exists; otherwise an early thread
    // could be well through its rounds before the others begin.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it. Capturing go and body by reference is fine,
        // since this function joins every thread before it returns. All threads call the same body
        // object, so whatever it captures is shared.
        threads.emplace_back([&, t] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            body(t);
        });
    }
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// A different member and reading size for every round of every thread.
std::size_t pick(int thread, int round, std::size_t count)
{
    // The count must not be zero. Neither 27 nor 8, the counts used here, shares a factor with 7
    // or 13, so a thread steps through all members before repeating one, and in the same round no
    // two threads get the same index. With 27 members, thread 0 starts 0, 13, 26, 12 and thread 1
    // starts 7, 20, 6.
    return (static_cast<std::size_t>(thread) * 7 + static_cast<std::size_t>(round) * 13) % count;
}

// The result lies between 1 and kMaxChunk, so a buffer is never empty. Thread 1 in round 3 gets 1
// + (131 + 2931) % 3000 = 63, which does not line up with the 512-byte blocks.
std::size_t chunkOf(int thread, int round) { return 1 + (static_cast<std::size_t>(thread) * 131 + round * 977) % kMaxChunk; }

// Stops at the first read that gives nothing, which may be the end or an error; the caller tells
// them apart with io_feof and io_ferror. The last chunk is often short, so only the bytes received
// are appended.
std::string readWhole(MCTT_iostream& stream, std::size_t chunk)
{
    std::string all;
    std::vector<char> buffer(chunk);
    for (std::size_t got; (got = stream.io_fread(buffer.data(), 1, chunk)) > 0;) {
        all.append(buffer.data(), got);
    }
    return all;
}

TEST(ConcurrentMembers, StreamsReadEveryByteOfTheirOwnMember)
{
    const Archives fx;
    Faults faults;
    onThreads([&](int t) {
        for (int round = 0; round < kRoundsPerThread; ++round) {
            const Member& m = fx.members[pick(t, round, fx.members.size())];
            // A new stream for each round: threads never share a stream object, only what lies
            // beneath it.
            MCTT_iostream stream;
            if (stream.io_fopen(fx.address(m), "rb") != 1) {
                faults.add(m.name + " did not open");
                continue;
            }
            if (stream.io_flength() != static_cast<int32_t>(m.content.size())) {
                faults.add(m.name + ": wrong length");
            }
            // The order matters: readWhole has to run first, as the end and error flags are only
            // meaningful after the last read.
            if (readWhole(stream, chunkOf(t, round)) != m.content || !stream.io_feof() || stream.io_ferror()) {
                faults.add(m.archive + "#" + m.name + ": wrong bytes");
            }
            // The stream is at its end here. Reading it again by lines checks that rewinding works
            // while other threads read.
            stream.io_rewind();
            const kestrel::ustring lines = kestrel::testing::readAllLines(stream);
            if (lines != fl::i18n::to_ustring(m.content.c_str())) {
                faults.add(m.name + ": wrong lines after rewinding");
            }
            if (stream.io_fclose() != 0) {
                faults.add(m.name + " did not close");
            }
        }
    });
    faults.check();
}

// Descriptors of one archive held open across each other's reads, seeks,
// line reads and closes, straight through the archive's member operations.
TEST(ConcurrentMembers, DescriptorsOfOneArchiveKeepTheirOwnPositions)
{
    const Archives fx;
    MCTT_TarFile shared;
    ASSERT_EQ(shared.Open(pathOf(fx.members.front().archive)), 0);
    MCTT_TarFile* const archive = &shared;
    std::vector<const Member*> own;
    for (const Member& m : fx.members) {
        // The empty member is left out because the rounds below look at content[0]. Eight members
        // remain, and the pointers stay valid because fx does not change.
        if (m.archive == fx.members.front().archive && !m.content.empty()) {
            own.push_back(&m);
        }
    }
    Faults faults;
    onThreads([&](int t) {
        for (int round = 0; round < kRoundsPerThread; ++round) {
            const Member& m = *own[pick(t, round, own.size())];
            const int32_t id = archive->lfopen(fl::i18n::to_ustring(m.name.c_str()), "rb");
            if (id == 0) {
                faults.add(m.name + " did not open");
                continue;
            }
            // For the 513-byte member half is 256, so the tail of 257 bytes crosses a block
            // boundary. For the 1-byte member half is 0 and the tail is the whole content.
            const std::size_t half = m.content.size() / 2;
            if (archive->lfseek(id, half, 0) != 0 || archive->lftell(id) != half) {
                faults.add(m.name + ": seek");
            }
            std::string tail(m.content.size() - half, '\0');
            // The read asks for exactly the bytes that remain, and lfeof must already give 1 then,
            // without a further read past the end.
            if (archive->lfread(tail.data(), 1, tail.size(), id) != tail.size() ||
                tail != m.content.substr(half) || archive->lfeof(id) != 1) {
                faults.add(m.name + ": wrong bytes after seeking");
            }
            archive->lfseek(id, 0, 0);
            const int first = archive->lfgetc(id);
            // lfgetc gives the byte as a non-negative int, so the expected char is made unsigned
            // before comparing.
            if (first != static_cast<unsigned char>(m.content[0])) {
                faults.add(m.name + ": wrong first byte");
            }
            char line[64];
            const std::size_t feed = m.content.find('\n');
            // Lines that would not fit the buffer with their terminator are skipped. The first
            // byte is already consumed and the line comes back without its line feed: for "abc\n"
            // feed is 3 and "bc" is expected.
            if (feed != std::string::npos && feed < sizeof line - 1 &&
                (archive->lfgets(line, sizeof line, id) == nullptr || m.content.substr(1, feed - 1) != line)) {
                faults.add(m.name + ": wrong line");
            }
            if (archive->lgetlength(id) != static_cast<int32_t>(m.content.size())) {
                faults.add(m.name + ": wrong length");
            }
            if (archive->lfclose(id) != 0) {
                faults.add(m.name + " did not close");
            }
        }
    });
    faults.check();
}

TEST(ConcurrentMembers, AdaptersAndListingsShareArchives)
{
    const Archives fx;
    Faults faults;
    // Built once before the threads start and then only read, so it needs no lock. The names are
    // bare, without the lib/ folder.
    const std::set<kestrel::ustring> expectedNames = [&] {
        std::set<kestrel::ustring> names;
        for (std::size_t size : kMemberSizes) {
            names.insert(fl::i18n::to_ustring(("m" + std::to_string(size) + ".txt").c_str()));
        }
        return names;
    }();
    onThreads([&](int t) {
        for (int round = 0; round < kRoundsPerThread; ++round) {
            const Member& m = fx.members[pick(t, round, fx.members.size())];
            // Every fourth round, 15 of a thread's 60, lists a folder while other threads may be
            // reading from the same archives.
            if (round % 4 == 0) {
                MCTT_iostream lister;
                std::set<kestrel::ustring> names;
                if (lister.io_listDir(pathOf(m.archive + "#lib"), names) != static_cast<int32_t>(expectedNames.size()) ||
                    names != expectedNames) {
                    faults.add(m.archive + ": wrong listing");
                }
                continue;
            }
            MTlibraryStream adapter;
            // The adapter reports success as 0, whereas io_fopen above gives 1.
            if (adapter.open(fx.address(m)) != 0) {
                faults.add(m.name + " did not open in the adapter");
                continue;
            }
            std::string all;
            std::vector<char> buffer(chunkOf(t, round));
            while (!adapter.eom()) {
                uint64_t got = 0;
                if (adapter.read(buffer.data(), buffer.size(), got) != 0) {
                    faults.add(m.name + ": a read failed");
                    // Leaves the loop, since after a failed read eom might never become true.
                    break;
                }
                all.append(buffer.data(), got);
            }
            if (all != m.content || adapter.length() != m.content.size()) {
                faults.add(m.name + ": wrong bytes through the adapter");
            }
        }
    });
    faults.check();
}

}  // namespace
