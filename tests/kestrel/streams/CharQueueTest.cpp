#include <kestrel/streams/CharQueue.hpp>
#include <kestrel/streams/UnitSearch.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

using kestrel::detail::CharQueue;

namespace {

using Search = std::size_t (*)(const char16_t*, const char16_t*, char16_t) noexcept;

struct SearchPath {
    const char* name;
    Search search;
};

// Every search the build has, so that each runs over the same cases.
std::vector<SearchPath> searchPaths()
{
    std::vector<SearchPath> paths = {{"scalar", kestrel::detail::FindUnitScalar},
                                     {"chosen", kestrel::detail::FindUnit}};
#if defined(__SSE2__)
    paths.push_back({"sse2", kestrel::detail::FindUnitSse2});
#endif
    return paths;
}

struct SearchCase {
    std::u16string text;
    char16_t unit;
    std::size_t from;
    std::size_t expected;  // CharQueue::npos when absent
};

// Line feeds at every place of texts from 0 to 40 units, across whole
// vector blocks and their tails, searched from the start, from the match
// itself and from just after it; the other units share a byte with the line
// feed or have their high bit set, which a byte-wise or signed comparison
// would mistake for it.
std::vector<SearchCase> searchCases()
{
    constexpr std::size_t kLongest = 40;
    const char16_t fillers[] = {u'\u0A00', u'\u000B', u'\uFF0A', u'\u0A0A'};
    std::vector<SearchCase> cases;
    for (std::size_t length = 0; length <= kLongest; ++length) {
        std::u16string text(length, u'\0');
        for (std::size_t i = 0; i < length; ++i) {
            text[i] = fillers[i % (sizeof fillers / sizeof fillers[0])];
        }
        cases.push_back({text, u'\n', 0, CharQueue::npos});
        cases.push_back({text, u'\n', length, CharQueue::npos});
        for (std::size_t at = 0; at < length; ++at) {
            std::u16string hit = text;
            hit[at] = u'\n';
            cases.push_back({hit, u'\n', 0, at});
            cases.push_back({hit, u'\n', at, at});
            cases.push_back({hit, u'\n', at + 1, CharQueue::npos});
        }
    }
    // Units with the high bit set, and the first of several matches.
    cases.push_back({std::u16string(20, u'\uFFFF'), u'\uFFFF', 3, 3});
    cases.push_back({u"abcdefgh\uFFFEijklmnop", u'\uFFFE', 0, 8});
    cases.push_back({u"x\nyyyyyyyyyyyyyy\n", u'\n', 2, 16});
    cases.push_back({std::u16string(17, u'\0') + u"\n", u'\0', 9, 9});
    return cases;
}

std::size_t expectedOffset(const SearchCase& c)
{
    return c.expected == CharQueue::npos ? c.text.size() - c.from : c.expected - c.from;
}

TEST(CharQueueFind, EverySearchPathAgreesOnEveryCase)
{
    const std::vector<SearchCase> cases = searchCases();
    for (const SearchPath& path : searchPaths()) {
        for (const SearchCase& c : cases) {
            const char16_t* first = c.text.data() + c.from;
            const char16_t* last = c.text.data() + c.text.size();
            ASSERT_EQ(path.search(first, last, c.unit), expectedOffset(c))
                << path.name << " path, length " << c.text.size() << ", from " << c.from << ", expected " << c.expected;
        }
    }
}

TEST(CharQueueFind, QueueFindsFromItsFrontAfterUnitsWereTaken)
{
    for (const SearchCase& c : searchCases()) {
        CharQueue queue;
        // Units taken from the front move the queue's front inside its block.
        queue.append(u"taken");
        queue.append(c.text);
        queue.take(5);
        ASSERT_EQ(queue.find(c.unit, c.from), c.expected) << "length " << c.text.size() << ", from " << c.from;
    }
}

}  // namespace
