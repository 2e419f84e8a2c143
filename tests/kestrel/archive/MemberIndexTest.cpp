#include <RunTogether.hpp>
#include <kestrel/archive/MemberIndex.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

using kestrel::tar::MemberIndex;

namespace {

// What the index must give for a key: the standard ordered map, filled in the
// same order with later entries replacing earlier ones.
struct Expected {
    bool isMember;
    std::uint32_t kind;
    std::uint64_t start;
    std::uint64_t end;
};
using Model = std::map<std::u16string, Expected>;

void Add(MemberIndex& index, Model& model, const std::u16string& key, const Expected& value)
{
    if (value.isMember) {
        index.AddMember(key, value.start, value.end);
    } else {
        index.AddOther(key, value.kind);
    }
    // A later member replaces what a key held; another entry never replaces a member.
    const auto held = model.find(key);
    if (value.isMember || held == model.end() || !held->second.isMember) {
        model.insert_or_assign(key, value);
    }
}

void ExpectFound(const MemberIndex& index, const std::u16string& key, const std::optional<Expected>& expected)
{
    const std::optional<MemberIndex::Value> found = index.Find(key);
    ASSERT_EQ(found.has_value(), expected.has_value()) << "key of " << key.size() << " units";
    if (expected) {
        EXPECT_EQ(found->isMember, expected->isMember);
        if (expected->isMember) {
            EXPECT_EQ(found->start, expected->start);
            EXPECT_EQ(found->end, expected->end);
        } else {
            EXPECT_EQ(found->kind, expected->kind);
        }
    }
}

// Every key the model holds is found with its value and position, the walk
// gives the keys in the model's order, and lower bounds agree with the
// model's for every probe, also when searched from any key below the probe.
void ExpectSameAs(const MemberIndex& index, const Model& model, const std::vector<std::u16string>& probes)
{
    ASSERT_EQ(index.Size(), model.size());
    std::size_t at = 0;
    for (const auto& [key, value] : model) {
        EXPECT_EQ(std::u16string(index.KeyAt(at)), key) << "position " << at;
        EXPECT_EQ(index.IsMemberAt(at), value.isMember) << "position " << at;
        EXPECT_EQ(index.PositionOf(key), std::optional<std::size_t>(at));
        ExpectFound(index, key, value);
        ++at;
    }
    for (const std::u16string& probe : probes) {
        const auto inModel = model.find(probe);
        ExpectFound(index, probe, inModel == model.end() ? std::nullopt : std::optional<Expected>(inModel->second));
        const auto bound = static_cast<std::size_t>(std::distance(model.begin(), model.lower_bound(probe)));
        EXPECT_EQ(index.PositionOf(probe), inModel == model.end() ? std::nullopt : std::optional<std::size_t>(bound));
        EXPECT_EQ(index.LowerBound(probe), bound);
        // From far below, from midway and from just below the bound.
        if (bound != 0) {
            for (const std::size_t below : {std::size_t{0}, bound / 2, bound - 1}) {
                EXPECT_EQ(index.LowerBoundAfter(below, probe), bound) << "from position " << below;
            }
        }
    }
}

// Keys from few units, among them units that differ only in their high byte,
// units at and above 0x8000 that a signed or byte-wise comparison would put
// first, surrogates and letters in both cases; lengths around the four units
// compared at once, with long shared prefixes.
std::u16string RandomKey(std::mt19937& random)
{
    static const char16_t kUnits[] = {u'a', u'A', u'/', u'\u00FF', u'\u0100', u'\u0001', u'\uFFFF', char16_t{0xD800},
                                      u'\u8000', u'.'};
    static const std::u16string kPrefixes[] = {u"", u"lib/pkg000/", u"lib/pkg000/module", u"lib/pkg001/module"};
    std::u16string key = kPrefixes[random() % std::size(kPrefixes)];
    const std::size_t length = random() % 10;
    for (std::size_t i = 0; i < length; ++i) {
        key += kUnits[random() % std::size(kUnits)];
    }
    return key;
}

TEST(MemberIndex, AgreesWithAnOrderedMapWhateverTheAddingOrder)
{
    constexpr int kArchives = 20;
    constexpr int kEntries = 400;
    std::mt19937 random(20240501);
    for (int archive = 0; archive < kArchives; ++archive) {
        MemberIndex index;
        Model model;
        std::vector<std::u16string> probes;
        for (int entry = 0; entry < kEntries; ++entry) {
            const std::u16string key = RandomKey(random);
            const bool member = random() % 4 != 0;
            const std::uint64_t start = random() % 100000 * 512;
            Add(index, model, key, Expected{member, member ? 0U : static_cast<std::uint32_t>(1 + random() % 5), member ? start : 0,
                                            member ? start + random() % 3000 : 0});
            // Keys next to the stored ones: cut by one unit, one unit longer,
            // another case, and keys never stored.
            probes.push_back(key.substr(0, key.size() / 2));
            probes.push_back(key + u'a');
            probes.push_back(RandomKey(random));
        }
        index.Finish();
        SCOPED_TRACE("archive " + std::to_string(archive));
        ExpectSameAs(index, model, probes);
    }
}

TEST(MemberIndex, LaterMemberOfAKeyWinsAndOtherEntriesNeverHideAMember)
{
    struct Case {
        const char* name;
        std::vector<Expected> added;  // all under one key, in this order
    };
    const Case cases[] = {
        {"member then member", {{true, 0, 512, 522}, {true, 0, 2048, 2049}}},
        {"member then folder", {{true, 0, 512, 522}, {false, 2, 0, 0}}},
        {"folder then member", {{false, 2, 0, 0}, {true, 0, 1024, 1030}}},
        {"link, member, link", {{false, 3, 0, 0}, {true, 0, 512, 600}, {false, 4, 0, 0}}},
        {"member then a link to itself", {{true, 0, 512, 514}, {false, 1, 0, 0}}},
        {"link then folder", {{false, 1, 0, 0}, {false, 2, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemberIndex index;
        Model model;
        Add(index, model, u"before", Expected{true, 0, 0, 1});
        for (const Expected& value : c.added) {
            Add(index, model, u"lib/x.m", value);
        }
        Add(index, model, u"lib/y.m", Expected{true, 0, 4096, 4100});
        index.Finish();
        ExpectSameAs(index, model, {u"lib/x", u"lib/x.m/"});
    }
}

// Hashes that make keys meet: every key on one slot with one tag; one tag
// over slots spread by the key's length; tags of two values on one slot.
std::uint64_t OneSlotOneTag(std::u16string_view) { return 0x5EED000000000007ULL; }
std::uint64_t OneTagSpreadSlots(std::u16string_view key) { return 0x5EED000000000000ULL | key.size(); }
std::uint64_t TwoTagsOneSlot(std::u16string_view key)
{
    return (key.empty() || key.back() % 2 == 0 ? 0x1111000000000000ULL : 0x2222000000000000ULL) | 3;
}

// A probe goes past slots whose tag matches its own but whose key does not,
// to the key further on or to a free slot.
TEST(MemberIndex, ProbesPassKeysThatShareTheirTag)
{
    const std::pair<const char*, MemberIndex::KeyHash> hashes[] = {
        {"one slot, one tag", OneSlotOneTag},
        {"one tag, slots by length", OneTagSpreadSlots},
        {"two tags, one slot", TwoTagsOneSlot},
    };
    std::mt19937 random(20240502);
    for (const auto& [name, hash] : hashes) {
        SCOPED_TRACE(name);
        MemberIndex index(hash);
        Model model;
        std::vector<std::u16string> probes;
        for (int entry = 0; entry < 60; ++entry) {
            const std::u16string key = RandomKey(random);
            Add(index, model, key, Expected{true, 0, std::uint64_t(entry) * 512, std::uint64_t(entry) * 512 + 10});
            probes.push_back(key + u'b');
            probes.push_back(RandomKey(random));
        }
        index.Finish();
        ExpectSameAs(index, model, probes);
    }
}

// Keys longer than an arena block, the empty key and many keys across blocks
// keep their units; empty members have equal start and end.
TEST(MemberIndex, KeysOfAnyLengthKeepTheirUnits)
{
    MemberIndex index;
    Model model;
    const std::u16string huge(200000, u'z');
    Add(index, model, u"", Expected{false, 1, 0, 0});
    Add(index, model, huge, Expected{true, 0, 512, 512});
    constexpr int kMany = 30000;
    for (int i = 0; i < kMany; ++i) {
        Add(index, model, u"folder/" + std::u16string(i % 7, u'q') + u"/" + std::u16string(1, char16_t(u'0' + i % 10)) +
                              std::u16string(3, char16_t(0x4E00 + i)),
            Expected{true, 0, std::uint64_t(i) * 1024, std::uint64_t(i) * 1024 + i % 600});
    }
    Add(index, model, huge + u'y', Expected{true, 0, 1024, 1030});
    index.Finish();
    ExpectSameAs(index, model, {huge.substr(1), u"folder", u"folder/"});
}

TEST(MemberIndex, AnswersNothingBeforeFinishAndAfterClear)
{
    MemberIndex index;
    EXPECT_FALSE(index.Find(u"").has_value());
    EXPECT_EQ(index.LowerBound(u"a"), 0U);
    index.AddMember(u"a", 512, 520);
    EXPECT_FALSE(index.Find(u"a").has_value());
    index.Finish();
    EXPECT_TRUE(index.Find(u"a").has_value());
    index.Clear();
    EXPECT_EQ(index.Size(), 0U);
    EXPECT_FALSE(index.Find(u"a").has_value());

    // A cleared index is built afresh.
    Model model;
    Add(index, model, u"b", Expected{true, 0, 1024, 1025});
    index.Finish();
    ExpectSameAs(index, model, {u"a"});
}

// Archives are mostly written in key order, which the index takes as it
// stands; a key given twice in a row (or any key out of order) must still be
// kept once, the later member winning.
TEST(MemberIndex, KeysAddedInOrderAndRepeatedInARowAreKeptOnce)
{
    std::mt19937 random(20240503);
    std::set<std::u16string> keys;
    while (keys.size() < 5000) {
        keys.insert(RandomKey(random));
    }
    for (const bool repeat : {false, true}) {
        SCOPED_TRACE(repeat ? "one key twice in a row" : "strictly ascending");
        MemberIndex index;
        Model model;
        std::uint64_t start = 0;
        std::size_t at = 0;
        for (const std::u16string& key : keys) {
            const int times = repeat && at++ == keys.size() / 2 ? 2 : 1;
            for (int time = 0; time < times; ++time, start += 512) {
                Add(index, model, key, Expected{true, 0, start, start + 1});
            }
        }
        index.Finish();
        ExpectSameAs(index, model, {u"", u"lib/pkg000/", u"zz"});
    }
}

// The hash is built by the first lookup; threads that look up at once, on an
// index nothing has looked in yet, must all find what it holds.
TEST(MemberIndex, FirstLookupsFromManyThreadsAtOnceAllAnswer)
{
    constexpr int kThreads = 8;
    constexpr int kKeys = 20000;
    MemberIndex index;
    for (int i = 0; i < kKeys; ++i) {
        index.AddMember(u"member/" + std::u16string(1, char16_t(u'a' + i % 26)) + std::u16string(1, char16_t(0x4E00 + i)),
                        std::uint64_t(i) * 512, std::uint64_t(i) * 512 + 7);
    }
    index.Finish();
    std::atomic<int> wrong{0};
    kestrel::testing::RunTogether(kThreads, [&](int t) {
        for (int i = t; i < kKeys; i += kThreads) {
            const std::u16string key =
                u"member/" + std::u16string(1, char16_t(u'a' + i % 26)) + std::u16string(1, char16_t(0x4E00 + i));
            const std::optional<MemberIndex::Value> found = index.Find(key);
            if (!found || found->start != std::uint64_t(i) * 512) {
                wrong.fetch_add(1);
            }
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
