#include <kestrel/streams/CharQueue.hpp>
#include <kestrel/streams/UnitSearch.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using kestrel::detail::CharQueue;

namespace {

using List = std::size_t (*)(const char16_t*, const char16_t*, char16_t, uint16_t*) noexcept;

struct ListPath {
    const char* name;
    List list;
};

// Every listing the build has and the processor runs, so that each runs over
// the same cases whatever the build chose.
std::vector<ListPath> listPaths()
{
    std::vector<ListPath> paths = {{"scalar", kestrel::detail::ListUnitScalar},
                                   {"chosen", kestrel::detail::ListUnit}};
#if defined(__SSE2__)
    paths.push_back({"sse2", kestrel::detail::ListUnitSse2});
    if (kestrel::detail::ProcessorCountsBits()) {
        paths.push_back({"sse2 with popcnt", kestrel::detail::ListUnitSse2Popcnt});
    }
#endif
    return paths;
}

struct ListCase {
    std::u16string text;
    char16_t unit;
};

// Units that share a byte with the line feed or have their high bit set,
// which a byte-wise or signed comparison would mistake for it.
const char16_t kFillers[] = {u'\u0A00', u'\u000B', u'\uFF0A', u'\u0A0A', u'\u8000'};

std::u16string filler(std::size_t length)
{
    std::u16string text(length, u'\0');
    for (std::size_t i = 0; i < length; ++i) {
        text[i] = kFillers[i % (sizeof kFillers / sizeof kFillers[0])];
    }
    return text;
}

// Runs from 0 to 200 units, across whole 64-unit masks, their 8-unit steps
// and the units after them: none, one line feed at every place, a line feed
// every k units from every start (up to one in every unit, more than a
// group of offsets the vector path stores at once), and other units sought.
std::vector<ListCase> listCases()
{
    constexpr std::size_t kLongest = 200;
    constexpr std::size_t kWidestSpacing = 70;
    std::vector<ListCase> cases;
    for (std::size_t length = 0; length <= kLongest; ++length) {
        const std::u16string text = filler(length);
        cases.push_back({text, u'\n'});
        for (std::size_t at = 0; at < length; ++at) {
            std::u16string hit = text;
            hit[at] = u'\n';
            cases.push_back({hit, u'\n'});
        }
    }
    for (std::size_t spacing = 1; spacing <= kWidestSpacing; ++spacing) {
        for (std::size_t start = 0; start < spacing; ++start) {
            std::u16string text = filler(kLongest);
            for (std::size_t at = start; at < text.size(); at += spacing) {
                text[at] = u'\n';
            }
            cases.push_back({text, u'\n'});
        }
    }
    cases.push_back({std::u16string(130, u'\uFFFF'), u'\uFFFF'});
    cases.push_back({u"abcdefgh\uFFFEijklmnop", u'\uFFFE'});
    cases.push_back({std::u16string(17, u'\0') + u"\n", u'\0'});
    cases.push_back({std::u16string(65, u'\n'), u'\n'});
    return cases;
}

std::vector<uint16_t> expectedOffsets(const ListCase& c)
{
    std::vector<uint16_t> offsets;
    for (std::size_t i = 0; i < c.text.size(); ++i) {
        if (c.text[i] == c.unit) {
            offsets.push_back(static_cast<uint16_t>(i));
        }
    }
    return offsets;
}

// Each path gives every offset in order and writes nothing beyond the room
// its contract grants.
TEST(UnitListing, EveryPathListsEveryMatchWithinItsRoom)
{
    constexpr uint16_t kGuard = 0xBEEF;
    constexpr std::size_t kGuards = 16;
    const std::vector<ListCase> cases = listCases();
    for (const ListPath& path : listPaths()) {
        for (const ListCase& c : cases) {
            const std::vector<uint16_t> expected = expectedOffsets(c);
            const std::size_t room = c.text.size() + kestrel::detail::kListRoomBeyondRun;
            std::vector<uint16_t> offsets(room + kGuards, kGuard);
            const std::size_t count =
                path.list(c.text.data(), c.text.data() + c.text.size(), c.unit, offsets.data());
            ASSERT_EQ(count, expected.size()) << path.name << " path, length " << c.text.size();
            for (std::size_t i = 0; i < count; ++i) {
                ASSERT_EQ(offsets[i], expected[i]) << path.name << " path, length " << c.text.size() << ", match " << i;
            }
            for (std::size_t i = room; i < offsets.size(); ++i) {
                ASSERT_EQ(offsets[i], kGuard) << path.name << " path wrote beyond its room, length " << c.text.size();
            }
        }
    }
}

TEST(UnitListing, OffsetsReachTheLongestRun)
{
    std::u16string text(kestrel::detail::kMaxListedRun, u'x');
    text.back() = u'\n';
    text[1] = u'\n';
    for (const ListPath& path : listPaths()) {
        std::vector<uint16_t> offsets(text.size() + kestrel::detail::kListRoomBeyondRun);
        ASSERT_EQ(path.list(text.data(), text.data() + text.size(), u'\n', offsets.data()), 2u) << path.name;
        EXPECT_EQ(offsets[0], 1u) << path.name;
        EXPECT_EQ(offsets[1], kestrel::detail::kMaxListedRun - 1) << path.name;
    }
}

// The lines the queue gives, through lineLength and take, until it holds no line feed.
std::vector<std::u16string> takeLines(CharQueue& queue)
{
    std::vector<std::u16string> lines;
    std::u16string line = u"a longer text left from before, which each line replaces";
    for (std::size_t length = queue.lineLength(); length != CharQueue::npos; length = queue.lineLength()) {
        queue.take(length, line);
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::u16string> linesOf(const std::u16string& text)
{
    std::vector<std::u16string> lines;
    std::size_t start = 0;
    for (std::size_t at = text.find(u'\n'); at != std::u16string::npos; at = text.find(u'\n', start)) {
        lines.push_back(text.substr(start, at + 1 - start));
        start = at + 1;
    }
    return lines;
}

// Lines of lengths about the queue's listing window (1024 units) and the
// listing's 64-unit masks, added in pieces of several sizes, so that line
// feeds fall on every kind of edge: of a window, of a mask, of an append.
TEST(CharQueueLines, LinesAcrossWindowsAndAppendsArriveWhole)
{
    const std::size_t lengths[] = {1, 2, 63, 64, 65, 127, 1023, 1024, 1025, 2047, 2048, 3000, 70000};
    const std::size_t pieces[] = {1, 7, 64, 1000, 1024, 4096, 100000};
    for (const std::size_t length : lengths) {
        std::u16string text;
        for (std::size_t i = 0; i < 5; ++i) {
            text += filler(length - 1 + i % 2) + u"\n";
        }
        text += filler(5);  // a last line without its line feed stays queued
        for (const std::size_t piece : pieces) {
            CharQueue queue;
            std::vector<std::u16string> lines;
            for (std::size_t at = 0; at < text.size(); at += piece) {
                const std::u16string part = text.substr(at, piece);
                queue.append(part);
                for (std::u16string& line : takeLines(queue)) {
                    lines.push_back(std::move(line));
                }
            }
            ASSERT_EQ(lines, linesOf(text)) << "lines of " << length << " units, added " << piece << " at a time";
            EXPECT_EQ(std::u16string(queue.begin(), queue.end()), filler(5));
        }
    }
}

// A model of the queue, a plain text, and the queue itself go through the
// same random operations: units added by append and by reserveBack and
// commitBack (whose room moves the units inside the block or to a larger
// one), lines taken, units taken one at a time and in bulk, emptying and
// exchanges with a second queue. lineLength must agree with the model after
// every one.
TEST(CharQueueLines, LineLengthFollowsEveryChangeOfTheQueue)
{
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        std::mt19937 random(seed);
        auto below = [&random](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
        auto randomText = [&](std::size_t length) {
            std::u16string text = filler(length);
            const std::size_t spacing = 1 + below(200);
            for (std::size_t i = 0; i < length; ++i) {
                if (below(spacing) == 0) {
                    text[i] = u'\n';
                }
            }
            return text;
        };
        CharQueue queue;
        CharQueue other;
        std::u16string model;
        std::u16string otherModel;
        std::u16string line;
        for (int step = 0; step < 3000; ++step) {
            switch (below(8)) {
            case 0: {
                const std::u16string text = randomText(below(3000));
                queue.append(text);
                model += text;
                break;
            }
            case 1: {
                const std::u16string text = randomText(below(2000));
                const std::size_t filled = below(text.size() + 1);
                char16_t* room = queue.reserveBack(filled);
                std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(filled), room);
                room = queue.reserveBack(text.size(), filled);
                std::copy(text.begin() + static_cast<std::ptrdiff_t>(filled), text.end(), room + filled);
                queue.commitBack(text.size());
                model += text;
                break;
            }
            case 2:
            case 3: {
                const std::size_t length = queue.lineLength();
                if (length != CharQueue::npos) {
                    queue.take(length, line);
                    ASSERT_EQ(line, model.substr(0, length)) << "seed " << seed << ", step " << step;
                    model.erase(0, length);
                }
                break;
            }
            case 4:
                for (std::size_t n = below(150); n != 0 && !queue.empty(); --n) {
                    ASSERT_EQ(queue.front(), model.front());
                    queue.pop_front();
                    model.erase(0, 1);
                }
                break;
            case 5: {
                const std::size_t n = below(model.size() + 1);
                ASSERT_EQ(queue.take(n), model.substr(0, n));
                model.erase(0, n);
                break;
            }
            case 6:
                queue.swap(other);
                std::swap(model, otherModel);
                break;
            default:
                if (below(10) == 0) {
                    queue.clear();
                    model.clear();
                }
                break;
            }
            const std::size_t feed = model.find(u'\n');
            ASSERT_EQ(queue.lineLength(), feed == std::u16string::npos ? CharQueue::npos : feed + 1)
                << "seed " << seed << ", step " << step;
            ASSERT_EQ(queue.size(), model.size());
        }
    }
}

}  // namespace
