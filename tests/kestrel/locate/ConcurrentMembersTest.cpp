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
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using kestrel::testing::pathOf;
using kestrel::testing::TempDir;

namespace {

// Sixty rounds take a thread through all 27 members of Archives (three archives of nine sizes) at
// least twice, because pick() comes round to the same member only after 27 rounds.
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
    // Members are stored archive by archive in the order of kMemberSizes, so members.front() is
    // the empty m0.txt of pack0.tar and members.back() is the 70000-byte m70000.txt of pack2.tar;
    // the tests below rely on both ends.
    Archives()
    {
        // The seed runs on across the archives, from 1 to 27, so two members of the same name and
        // size in different archives are still generated from different seeds, and a read that
        // reaches the wrong archive can be told apart.
        std::uint32_t seed = 1;
        for (int a = 0; a < kArchives; ++a) {
            const std::string source = "src" + std::to_string(a);
            for (std::size_t size : kMemberSizes) {
                Member m;
                m.archive = (dir / ("pack" + std::to_string(a) + ".tar")).string();
                m.name = "lib/m" + std::to_string(size) + ".txt";
                m.content = kestrel::testing::sampleText(size, seed++);
                dir.write(source + "/" + m.name, m.content);
                // The move empties m, so it has to come after the write above, which still needs
                // the name and the content.
                members.push_back(std::move(m));
            }
            const std::filesystem::path archive = dir / ("pack" + std::to_string(a) + ".tar");
            const int rc = kestrel::testing::runTool("tar --format=ustar -C " +
                                                         kestrel::testing::shellQuote((dir / source).string()) + " -cf " +
                                                         kestrel::testing::shellQuote(archive.string()) + " lib",
                                                     {archive});
            // A constructor cannot use the ASSERT macros, which return from the function they
            // stand in, so a failed tar run is recorded here and the test goes on to its own
            // checks.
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
    // Called from inside the thread bodies, so the list and the count change together under the
    // lock.
    void add(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the first ten texts are kept, so that one broken archive does not flood the output
        // with a message for every round; the count still covers every fault.
        if (faults_.size() < kKept) {
            faults_.push_back(what);
        }
        ++count_;
    }
    // Reads without the lock, and so must run only when no thread can still call add(), which
    // holds once onThreads() has returned. Nothing is cleared, so a second call on the same object
    // reports earlier faults again.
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

// Runs body(thread) on count threads that start together.
template <class Body>
void onThreads(Body body, int count = kThreads)
{
    // The threads spin on this flag until the last of them has been created. Without it the first
    // ones could finish their rounds before the others exist, and little would overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) {
        // The thread number is copied because the loop goes on changing t. The body and the flag
        // are taken by reference: there is one body for all threads, and the joins below keep both
        // alive until the last thread is done.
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
    // With 27 members the step of 13 shares no factor with the count, so 27 rounds in a row visit
    // each member once. Thread 2 starts at 14, then goes to 27 % 27 = 0, then 13. Eight threads
    // start at eight different members, while a count of 8 makes threads 8 apart follow the same
    // path.
    return (static_cast<std::size_t>(thread) * 7 + static_cast<std::size_t>(round) * 13) % count;
}

// The result lies between 1 and kMaxChunk. It must not be 0, since readWhole() takes a read of
// nothing for the end. Thread 1 in round 4 gives 1 + (131 + 3908) % 3000 = 1040, so reads stop at
// places unrelated to the 512-byte blocks.
std::size_t chunkOf(int thread, int round) { return 1 + (static_cast<std::size_t>(thread) * 131 + round * 977) % kMaxChunk; }

// Reads elements of one byte, so the returned count is a number of bytes and a short last read
// adds just what arrived. A count of 0 ends the loop whether it means the end or an error; the
// caller tells them apart with io_feof() and io_ferror().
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
            MCTT_iostream stream;
            if (stream.io_fopen(fx.address(m), "rb") != 1) {
                faults.add(m.name + " did not open");
                continue;
            }
            if (stream.io_flength() != static_cast<int32_t>(m.content.size())) {
                faults.add(m.name + ": wrong length");
            }
            // The order matters: readWhole() runs first, and only then do the end and error flags
            // describe a finished read. For the empty member the first read already returns 0 and
            // the end flag must be set all the same.
            if (readWhole(stream, chunkOf(t, round)) != m.content || !stream.io_feof() || stream.io_ferror()) {
                faults.add(m.archive + "#" + m.name + ": wrong bytes");
            }
            // The stream stands at its end here, so the line pass also shows that rewinding makes
            // a finished stream readable again from its first byte.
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

// Members of every size, with lines, and a sparse member, written by GNU tar
// with the given compression option; the expected bytes are what GNU tar
// extracts from the archive.
class MixedArchive {
public:
    // Builds the source files, packs them, unpacks the archive with tar and reads the results
    // back. names and contents run in parallel: contents[i] is what tar extracted for names[i].
    MixedArchive(const std::string& compression, const std::string& suffix)
    {
        std::uint32_t seed = 100;
        for (std::size_t size : kMemberSizes) {
            dir.write("src/lib/m" + std::to_string(size) + ".txt", kestrel::testing::sampleText(size, seed++));
        }
        // The loop above has to come first, since it puts files into src/lib and an std::ofstream
        // does not create folders.
        writeSparse(dir / "src/lib/holes.bin");
        archive = dir / ("mixed.tar" + suffix);
        std::vector<std::filesystem::path> extracted;
        for (std::size_t size : kMemberSizes) {
            names.push_back("lib/m" + std::to_string(size) + ".txt");
        }
        names.push_back("lib/holes.bin");
        for (const std::string& name : names) {
            extracted.push_back(dir / ("out/" + name));
        }
        const std::string src = kestrel::testing::shellQuote((dir / "src").string());
        EXPECT_EQ(kestrel::testing::runTool("tar --format=gnu --sparse " + compression + " -C " + src + " -cf " +
                                                kestrel::testing::shellQuote(archive.string()) + " lib",
                                            {archive}),
                  0)
            << "GNU tar is needed for this fixture";
        // tar -C changes into a folder that must already exist.
        std::filesystem::create_directories(dir / "out");
        // No compression option is passed here: GNU tar recognises the compression of an archive
        // file by itself when it reads one.
        EXPECT_EQ(kestrel::testing::runTool("tar -C " + kestrel::testing::shellQuote((dir / "out").string()) + " -xf " +
                                                kestrel::testing::shellQuote(archive.string()),
                                            extracted),
                  0);
        // The expected bytes come from the extracted files, not from the text written above, so
        // the sparse member is compared with its holes filled in.
        for (std::size_t i = 0; i < names.size(); ++i) {
            contents.push_back(kestrel::testing::readFile(extracted[i]));
        }
    }

    TempDir dir;
    std::filesystem::path archive;
    std::vector<std::string> names;
    std::vector<std::string> contents;

private:
    // Lines of text between holes of 64 KiB, and a hole at the end.
    static void writeSparse(const std::filesystem::path& file)
    {
        constexpr std::size_t kRegions = 5;
        constexpr std::size_t kGap = 64 * 1024;
        std::ofstream out(file, std::ios::binary);
        for (std::size_t region = 0; region < kRegions; ++region) {
            // Seeking past the end before writing leaves the gap. The texts start at 0, 65536,
            // 131072, 196608 and 262144 and are 3000 bytes long, so 62536 bytes without data lie
            // between one and the next.
            out.seekp(static_cast<std::streamoff>(region * kGap));
            const std::string text = kestrel::testing::sampleText(3000, static_cast<std::uint32_t>(region + 7));
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
        }
        out.close();
        // The size becomes 5 * 65536 + 32768 = 360448 while the last text ends at 265144, so the
        // member closes with 95304 bytes that no text covers.
        std::filesystem::resize_file(file, kRegions * kGap + kGap / 2);
    }
};

// What lfgets gives at pos with a buffer of size bytes: the text stored, the
// position after it, and whether the call returns the buffer.
struct Line {
    std::string text;
    std::size_t next;
    // False when the buffer cut the line short: lfgets then returns null although it has stored
    // the text and moved the position.
    bool whole;
};

// Needs pos within the content, its end included, and a size of at least 1. With "abcdef\nxy" and
// pos 0, size 4 gives "abc", next 3 and no buffer returned; size 7 gives "abcdef", next 7 and the
// buffer, as the line feed right behind a full buffer is consumed too.
Line expectedLine(const std::string& content, std::size_t pos, std::size_t size)
{
    // The smaller of the bytes left and size - 1, the last place being kept for the NUL.
    const std::size_t room = std::min(content.size() - pos + 1, size) - 1;
    const std::size_t feed = content.find('\n', pos);
    if (feed != std::string::npos && feed - pos < room) {
        return {content.substr(pos, feed - pos), feed + 1, true};
    }
    const std::size_t next = pos + room;
    // The content ran out before a line feed came: a last line without one still counts as whole.
    if (next == content.size()) {
        return {content.substr(pos, room), next, true};
    }
    const bool feedAfter = content[next] == '\n';
    return {content.substr(pos, room), feedAfter ? next + 1 : next, feedAfter};
}

// Sixteen threads open members of one archive, read, seek, read lines and
// bytes, list its folder and close, in an order of their own, holding several
// descriptors at once; every byte and position is held to what GNU tar gives.
// The same over the archive compressed, whose descriptors each decompress
// with their own state.
void mixEveryOperation(const MixedArchive& fx)
{
    constexpr int kMixThreads = 16;
    constexpr int kSteps = 400;
    constexpr std::size_t kHeld = 3;
    // One archive object serves all the threads; what a thread has of its own is its descriptors
    // and its random sequence.
    MCTT_TarFile shared;
    ASSERT_EQ(shared.Open(pathOf(fx.archive.string())), 0);
    MCTT_TarFile* const archive = &shared;
    std::set<kestrel::ustring> listed;
    for (const std::string& name : fx.names) {
        // Drops the four characters of "lib/", since a listing gives names relative to the folder.
        listed.insert(fl::i18n::to_ustring(name.substr(4).c_str()));
    }
    Faults faults;
    onThreads(
        [&](int t) {
            struct Held {
                int32_t id;
                std::size_t member;
                // Where the descriptor should stand by the test's own reckoning. It never passes
                // the end of the content, which the comparisons from this offset depend on.
                std::size_t pos;
            };
            std::vector<Held> held;
            // The sequence is fixed for each thread, so a thread makes the same choices in every
            // run and only the interleaving varies. The + 1 matters: this generator turns a seed
            // of 0 into 1, and threads 0 and 1 would otherwise draw the same numbers.
            std::minstd_rand random(static_cast<std::uint32_t>(t) + 1);
            const auto below = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
            for (int step = 0; step < kSteps; ++step) {
                const std::size_t choice = below(8);
                // Opens when nothing is held, whatever was drawn, as every other branch but the
                // listing needs a descriptor. A draw of 0 with three already held falls through to
                // the last branch and closes one.
                if (held.empty() || (choice == 0 && held.size() < kHeld)) {
                    const std::size_t member = below(fx.names.size());
                    const int32_t id = archive->lfopen(fl::i18n::to_ustring(fx.names[member].c_str()), "rb");
                    if (id == 0) {
                        faults.add(fx.names[member] + " did not open");
                        continue;
                    }
                    held.push_back({id, member, 0});
                    continue;
                }
                // This refers into the vector, so it is taken after any push_back and is not used
                // once the last branch has erased the element.
                Held& h = held[below(held.size())];
                const std::string& content = fx.contents[h.member];
                const std::string where = fx.names[h.member] + " at " + std::to_string(h.pos);
                if (choice == 1 && !content.empty()) {
                    const std::size_t target = below(content.size());
                    if (archive->lfseek(h.id, target, 0) != 0 || archive->lftell(h.id) != target) {
                        faults.add(where + ": seek");
                    }
                    h.pos = target;
                } else if (choice == 2 || choice == 3) {
                    std::string got(1 + below(9000), '\0');
                    const std::size_t n = archive->lfread(got.data(), 1, got.size(), h.id);
                    // A read may fall short only at the end of the member: with 100 bytes left, a
                    // request for 9000 must return exactly 100, and at the end it must return 0.
                    // The bytes are compared only if the count is right.
                    if (n != std::min(got.size(), content.size() - h.pos) || got.compare(0, n, content, h.pos, n) != 0) {
                        faults.add(where + ": wrong bytes");
                    }
                    h.pos += n;
                } else if (choice == 4) {
                    char line[200];
                    const std::size_t size = 1 + below(sizeof line);
                    const char* got = archive->lfgets(line, size, h.id);
                    // At the end there is no line, so null is expected and the position stays.
                    // expectedLine() would call this an empty whole line, hence the separate case.
                    if (h.pos == content.size()) {
                        if (got != nullptr) {
                            faults.add(where + ": a line at the end");
                        }
                        continue;
                    }
                    const Line expected = expectedLine(content, h.pos, size);
                    // Holes read as NUL bytes, so the line is compared by its length.
                    const std::size_t length = expected.text.size();
                    // A null return alone does not mean that nothing was read, so the text, its
                    // NUL and the new position are checked for cut lines too. The length is at
                    // most size - 1, which keeps line[length] inside the buffer.
                    if ((got != nullptr) != expected.whole || std::string(line, length) != expected.text ||
                        line[length] != '\0' || archive->lftell(h.id) != expected.next) {
                        faults.add(where + ": wrong line");
                    }
                    h.pos = expected.next;
                } else if (choice == 5) {
                    const int byte = archive->lfgetc(h.id);
                    const int expected = h.pos < content.size() ? static_cast<unsigned char>(content[h.pos]) : -1;
                    // The end is reported as soon as the last byte has been taken, not on the next
                    // attempt as with C's feof: in a member of 10 bytes, lfgetc at position 9
                    // returns the byte and lfeof must already give 1.
                    if (byte != expected || archive->lfeof(h.id) != (h.pos + 1 >= content.size() ? 1 : 0)) {
                        faults.add(where + ": wrong byte");
                    }
                    h.pos = std::min(h.pos + 1, content.size());
                } else if (choice == 6) {
                    std::set<kestrel::ustring> names;
                    if (archive->ListTarDir(u"lib", names) != static_cast<int32_t>(listed.size()) || names != listed ||
                        archive->GetEntryKind(u"lib") != MCTT_EntryKind::Folder) {
                        faults.add("wrong listing");
                    }
                } else {
                    // Reached by a draw of 7, by a draw of 0 with three descriptors held, and by a
                    // draw of 1 on an empty member, which has no byte to seek to.
                    if (archive->lgetlength(h.id) != static_cast<int32_t>(content.size()) || archive->lfclose(h.id) != 0) {
                        faults.add(where + ": length or close");
                    }
                    held.erase(held.begin() + static_cast<std::ptrdiff_t>(&h - held.data()));
                }
            }
            for (const Held& h : held) {
                archive->lfclose(h.id);
            }
            // The error text is looked up on the thread that did the work, before it ends, because
            // each thread sees only its own failures.
            if (archive->GetLastError() != nullptr) {
                faults.add(std::string("an error text on a thread that never failed: ") + archive->GetLastError());
            }
        },
        kMixThreads);
    faults.check();
    EXPECT_EQ(shared.NumFilesOpen(), 0);
}

TEST(ConcurrentMembers, SixteenThreadsMixEveryOperationOnOneArchive)
{
    const struct {
        const char* option;
        const char* suffix;
        bool needsZstdXz;
    } kinds[] = {{"", "", false}, {"-z", ".gz", false}, {"--zstd", ".zst", true}, {"-J", ".xz", true}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(std::string("tar ") + kind.option);
#if defined(_WIN32)
        // The Windows build has no libzstd or liblzma.
        if (kind.needsZstdXz) {
            continue;
        }
#endif
        // The temporary archive lives until the call returns, so its folder outlasts all the
        // threads that read from it.
        mixEveryOperation(MixedArchive(kind.option, kind.suffix));
    }
}

// Threads fill the descriptor table to its 20479 descriptors at once: every
// id is handed out once, and the text of the failure is seen by the threads
// that failed and by no other. Closing from all threads frees every slot.
TEST(ConcurrentMembers, DescriptorTableFillsToItsLimitFromManyThreads)
{
    constexpr int kFillThreads = 8;
    constexpr int32_t kMostOpen = 20479;
    constexpr int32_t kLeftOver = 5;
    constexpr int kLateThreads = 12;
    const Archives fx;
    const Member& m = fx.members.back();
    MCTT_TarFile shared;
    ASSERT_EQ(shared.Open(pathOf(m.archive)), 0);
    const kestrel::ustring name = fl::i18n::to_ustring(m.name.c_str());
    // One list for each thread of both groups. A thread appends to its own list only and the outer
    // vector never grows, so no lock is needed.
    std::vector<std::vector<int32_t>> ids(kFillThreads + kLateThreads);
    Faults faults;
    // All but kLeftOver slots, shared among the first threads.
    onThreads(
        [&](int t) {
            // The comparison adds 1 for the threads that share out the remainder: 20474
            // descriptors among 8 threads give 2559 each and 2 over, so threads 0 and 1 open 2560.
            const int32_t quota = (kMostOpen - kLeftOver) / kFillThreads + (t < (kMostOpen - kLeftOver) % kFillThreads);
            for (int32_t i = 0; i < quota; ++i) {
                const int32_t id = shared.lfopen(name, "rb");
                if (id == 0) {
                    faults.add("a descriptor was refused before the table was full");
                    return;
                }
                ids[static_cast<std::size_t>(t)].push_back(id);
            }
        },
        kFillThreads);
    faults.check();
    // The next step counts on exactly five free slots, so the test stops here if the number is
    // off.
    ASSERT_EQ(shared.NumFilesOpen(), kMostOpen - kLeftOver);
    // More threads than slots are left ask for one each.
    std::atomic<int> refused{0};
    onThreads(
        [&](int t) {
            const int32_t id = shared.lfopen(name, "rb");
            // Asked for right after the open and on the same thread, so it speaks of this attempt:
            // a text for the 7 threads refused, null for the 5 served.
            const char* text = shared.GetLastError();
            if (id == 0) {
                ++refused;
                if (text == nullptr || std::string(text) != "too many open library files.") {
                    faults.add("a refused thread has no text of it");
                }
            } else {
                ids[static_cast<std::size_t>(kFillThreads + t)].push_back(id);
                if (text != nullptr) {
                    faults.add(std::string("a thread that got a descriptor sees: ") + text);
                }
            }
        },
        kLateThreads);
    faults.check();
    EXPECT_EQ(refused.load(), kLateThreads - kLeftOver);
    EXPECT_EQ(shared.NumFilesOpen(), kMostOpen);
    // The main thread has had no failure of its own, so the refusals on the other threads must not
    // show here.
    EXPECT_EQ(shared.GetLastError(), nullptr);
    std::set<int32_t> distinct;
    for (const auto& own : ids) {
        distinct.insert(own.begin(), own.end());
    }
    // 20479 different ids with 1 as the lowest and 20479 as the highest can only be every number
    // in that range, each handed out once.
    ASSERT_EQ(distinct.size(), static_cast<std::size_t>(kMostOpen));
    EXPECT_EQ(*distinct.begin(), 1);
    EXPECT_EQ(*distinct.rbegin(), kMostOpen);
    // The highest descriptor reads its member as the first does.
    std::string got(m.content.size(), '\0');
    EXPECT_EQ(shared.lfread(got.data(), 1, got.size(), kMostOpen), got.size());
    EXPECT_EQ(got, m.content);
    onThreads(
        [&](int t) {
            // The stride deals the 20 lists out without overlap: thread 3 closes lists 3, 11 and
            // 19, thread 4 closes 4 and 12. No two threads close the same id.
            for (std::size_t at = static_cast<std::size_t>(t); at < ids.size(); at += kFillThreads) {
                for (const int32_t id : ids[at]) {
                    if (shared.lfclose(id) != 0) {
                        faults.add("a descriptor did not close");
                    }
                }
            }
        },
        kFillThreads);
    faults.check();
    EXPECT_EQ(shared.NumFilesOpen(), 0);
    // With the table empty again, numbering has to start from the lowest id.
    EXPECT_EQ(shared.lfopen(name, "rb"), 1);
}

// Threads open and close descriptors of one archive as fast as they can,
// each holding a few at a time, so that ids are taken and given back across
// the table's first words and its growth: no id is ever held by two
// descriptors at once, each reads its own member from its first byte, and
// every id is free again at the end.
TEST(ConcurrentMembers, DescriptorIdsAreNeverHeldTwiceUnderChurn)
{
    constexpr int kChurnThreads = 12;
    constexpr int kChurnRounds = 400;
    constexpr std::size_t kMostHeld = 11;
    const Archives fx;
    const std::string& path = fx.members.front().archive;
    std::vector<const Member*> own;
    for (const Member& m : fx.members) {
        // Empty members are left out because the check below compares a first byte. Eight members
        // of the first archive remain.
        if (m.archive == path && !m.content.empty()) {
            own.push_back(&m);
        }
    }
    ASSERT_FALSE(own.empty());
    MCTT_TarFile shared;
    ASSERT_EQ(shared.Open(pathOf(path)), 0);
    // Indexed by descriptor id: 0 means free, otherwise the holding thread's number plus 1, so
    // that thread 0 differs from free. Twelve threads with at most 11 descriptors each hold 132 at
    // once, far below the 32768 places.
    std::vector<std::atomic<int>> holder(1 << 15);
    Faults faults;
    onThreads(
        [&](int t) {
            std::vector<std::pair<int32_t, const Member*>> held;
            for (int round = 0; round < kChurnRounds; ++round) {
                const Member* m = own[pick(t, round, own.size())];
                const int32_t id = shared.lfopen(fl::i18n::to_ustring(m->name.c_str()), "rb");
                int none = 0;
                // Claims the id in one atomic step, which fails if another thread's mark is still
                // there. The test for id <= 0 comes first to keep the index valid.
                if (id <= 0 || !holder[static_cast<std::size_t>(id)].compare_exchange_strong(none, t + 1)) {
                    faults.add("descriptor " + std::to_string(id) + " was handed out while held");
                    return;
                }
                held.emplace_back(id, m);
                // The limit climbs from 1 to 11 and drops back. Thread 0 closes its single
                // descriptor in round 0, then gathers one a round until it holds 11 in round 11,
                // where the limit is 1 again and all are closed.
                if (held.size() < 1 + (static_cast<std::size_t>(t + round) % kMostHeld)) {
                    continue;
                }
                for (const auto& [heldId, member] : held) {
                    char first = 0;
                    if (shared.lfread(&first, 1, 1, heldId) != 1 || first != member->content.front()) {
                        faults.add("descriptor " + std::to_string(heldId) + " does not read its own member");
                    }
                    // The mark must go before the close: once lfclose returns the id to the table,
                    // another thread may receive it at once and would find it still marked, a
                    // fault that never happened.
                    holder[static_cast<std::size_t>(heldId)].store(0);
                    if (shared.lfclose(heldId) != 0) {
                        faults.add("descriptor " + std::to_string(heldId) + " did not close");
                    }
                }
                held.clear();
            }
            // The last round seldom falls on a closing one: thread 0 still holds the three
            // descriptors opened since round 396.
            for (const auto& entry : held) {
                holder[static_cast<std::size_t>(entry.first)].store(0);
                shared.lfclose(entry.first);
            }
        },
        kChurnThreads);
    faults.check();
    EXPECT_EQ(shared.NumFilesOpen(), 0);
    EXPECT_EQ(shared.lfopen(fl::i18n::to_ustring(own.front()->name.c_str()), "rb"), 1);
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
            // Rounds down, so the one-byte member seeks to 0 and reads its single byte, while 511
            // bytes split into 255 and 256.
            const std::size_t half = m.content.size() / 2;
            if (archive->lfseek(id, half, 0) != 0 || archive->lftell(id) != half) {
                faults.add(m.name + ": seek");
            }
            std::string tail(m.content.size() - half, '\0');
            if (archive->lfread(tail.data(), 1, tail.size(), id) != tail.size() ||
                tail != m.content.substr(half) || archive->lfeof(id) != 1) {
                faults.add(m.name + ": wrong bytes after seeking");
            }
            // The read above ended at the end of the member, so this seek also has to bring the
            // descriptor back from there.
            archive->lfseek(id, 0, 0);
            const int first = archive->lfgetc(id);
            if (first != static_cast<unsigned char>(m.content[0])) {
                faults.add(m.name + ": wrong first byte");
            }
            char line[64];
            const std::size_t feed = m.content.find('\n');
            // Byte 0 has already been taken by lfgetc, so the line is expected from byte 1: with
            // the line feed at 20, the 19 characters before it. Lines too long for the buffer are
            // skipped, because lfgets returns null for a cut line.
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
    // One set serves every archive, as all of them hold the same nine names in lib and differ only
    // in content.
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
            // One round in four lists the folder, so that listings overlap with members being
            // opened and read through the adapter on other threads.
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
                    // Leaves the loop, since a failed read might never bring the adapter to its
                    // end; the comparison below then runs on the part that was read.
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
