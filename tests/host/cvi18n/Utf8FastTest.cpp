#include "Utf8Cases.hpp"
#include "utf8_fast.hpp"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <unicode/utf16.h>
#include <unicode/utf8.h>
#endif

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using fl::i18n::fast::implementation;
using fl::i18n::fast::progress;
using utf8_cases::sequenceCases;
using utf8_cases::SequenceCase;
using utf8_cases::validText;

namespace {

// Fills the output area before a decode, so a unit that still has this value afterwards counts as
// not written. The sample texts must therefore not rely on U+A5A5.
constexpr char16_t kUntouched = 0xA5A5;
// Room past the text, so that a path that writes too far shows it.
constexpr std::size_t kGuardUnits = 64;

std::vector<implementation> utf8Paths()
{
    std::size_t count = 0;
    const implementation* list = fl::i18n::fast::utf8_implementations(&count);
    return {list, list + count};
}

std::vector<implementation> asciiPaths()
{
    std::size_t count = 0;
    const implementation* list = fl::i18n::fast::ascii_implementations(&count);
    return {list, list + count};
}

// What one decode call did: consumed counts input bytes, while units holds just the output that
// was reported. The two lengths differ once a character is not ASCII, as U+20AC takes three bytes
// and gives one unit.
struct Decoded {
    std::size_t consumed = 0;
    std::u16string units;
};

#if defined(_WIN32)
// Without ICU, the vector paths are held to the scalar one, which the builds
// with ICU hold to ICU.
Decoded oracle(const std::string& bytes, std::size_t room)
{
    std::u16string units(room, u'\0');
    const progress p = fl::i18n::fast::decode_utf8_scalar(bytes.data(), bytes.size(), units.data(), room);
    units.resize(p.written);
    return {p.consumed, units};
}
#else
// The longest valid prefix whose units fit, by ICU's own character macros.
Decoded oracle(const std::string& bytes, std::size_t room)
{
    Decoded d;
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        // The macro moves its index even over an ill-formed sequence, so it works on a copy. i
        // moves on only after the character is accepted, which leaves consumed at the first byte
        // of the rejected one.
        int32_t next = i;
        UChar32 c = 0;
        U8_NEXT(s, next, length, c);
        // A negative c means an ill-formed or cut sequence. The room test counts the whole
        // character, so a surrogate pair is never half written: with "a" and U+1F600 in a room of
        // 2, "a" fits, 1 + 2 exceeds 2, and the result is one byte consumed and one unit.
        if (c < 0 || d.units.size() + U16_LENGTH(c) > room) {
            break;
        }
        if (U16_LENGTH(c) == 1) {
            d.units += static_cast<char16_t>(c);
        } else {
            d.units += static_cast<char16_t>(U16_LEAD(c));
            d.units += static_cast<char16_t>(U16_TRAIL(c));
        }
        i = next;
    }
    d.consumed = static_cast<std::size_t>(i);
    return d;
}
#endif

// Runs one path with `room` units offered, checking that nothing past the
// reported units was written.
Decoded run(const implementation& path, const std::string& bytes, std::size_t room)
{
    std::vector<char16_t> area(room + kGuardUnits, kUntouched);
    const progress p = path.decode(bytes.data(), bytes.size(), area.data(), room);
    // The scan starts at the reported count, not at room, so scratch units a path leaves inside
    // the offered room fail the test as well as writes beyond it.
    for (std::size_t i = p.written; i < area.size(); ++i) {
        if (area[i] != kUntouched) {
            ADD_FAILURE() << path.name << " wrote unit " << i << " past the " << p.written << " it reported";
            break;
        }
    }
    return {p.consumed, std::u16string(area.data(), p.written)};
}

void expectLikeOracle(const std::string& bytes, std::size_t room, const std::string& what)
{
    const Decoded expected = oracle(bytes, room);
    for (const implementation& path : utf8Paths()) {
        const Decoded got = run(path, bytes, room);
        EXPECT_EQ(got.consumed, expected.consumed) << path.name << ": " << what;
        // Compared as a plain truth value, so a failure names the path and the case without
        // printing thousands of units.
        EXPECT_TRUE(got.units == expected.units) << path.name << ": " << what;
    }
}

TEST(Utf8Fast, ScalarPathIsAlwaysListedFirst)
{
    const std::vector<implementation> paths = utf8Paths();
    // Has to stop the test here, since front() on an empty vector is undefined.
    ASSERT_FALSE(paths.empty());
    EXPECT_STREQ(paths.front().name, "scalar");
}

TEST(Utf8Fast, EachSequenceAtEveryPositionStopsWhereItBecomesInvalid)
{
    for (const SequenceCase& c : sequenceCases()) {
        // The step grows with the distance: each position from 0 to 8, then 10, 12, 14, 16, 19 and
        // so on. Short offsets are covered fully and longer ones are sampled.
        for (std::size_t before = 0; before <= 140; before += 1 + before / 8) {
            const std::string prefix = validText(before, static_cast<unsigned>(before));
            // Long enough after it for a vector path to reach the case in its blocks.
            const std::string text = prefix + c.bytes + validText(100, 7);
            const std::string what = std::string(c.name) + " after " + std::to_string(before) + " bytes";
            // UTF-8 never gives more UTF-16 units than it has bytes, so a room of text.size()
            // cannot be what stops the decoder.
            expectLikeOracle(text, text.size(), what);
            expectLikeOracle(prefix + c.bytes, text.size(), what + ", at the end");
            // Ties the reference itself to the hand-written table. It uses the text without a
            // tail, because after a valid case the tail would be consumed too and the count would
            // no longer be before + valid.
            EXPECT_EQ(oracle(prefix + c.bytes, text.size()).consumed, before + c.valid) << what;
            // After plain ASCII, which the vector paths widen before validating.
            const std::string ascii = std::string(before, 'q') + c.bytes + validText(100, 7);
            expectLikeOracle(ascii, ascii.size(), what + ", all ASCII before it");
        }
    }
}

// The vector paths transcode a 64-byte block only once the block after it
// passed validation, and take the last ones exactly: each case at every byte
// of the first blocks, where a 4-byte character cut by a block's end hands its
// second unit to the next, and with the text's end at every byte after it.
TEST(Utf8Fast, EachSequenceAtEveryByteOfTheFirstBlocksAndBeforeEveryEnd)
{
    constexpr std::size_t kBlocks = 3 * 64 + 8;
    for (const SequenceCase& c : sequenceCases()) {
        for (std::size_t before = 0; before <= kBlocks; ++before) {
            const std::string text = validText(before, static_cast<unsigned>(before)) + c.bytes + validText(140, 9);
            expectLikeOracle(text, text.size(), std::string(c.name) + " after " + std::to_string(before) + " bytes");
        }
        const std::string text = validText(kBlocks, 13) + c.bytes + validText(70, 17);
        for (std::size_t end = kBlocks - 70; end <= text.size(); ++end) {
            expectLikeOracle(text.substr(0, end), end, std::string(c.name) + ", text of " + std::to_string(end) + " bytes");
        }
    }
}

TEST(Utf8Fast, RoomStopsBeforeTheFirstCharacterThatDoesNotFit)
{
    for (const bool fourByte : {true, false}) {
        const std::string text = validText(300, 3, fourByte);
        // Room 0 must consume nothing, and 300 units are enough for the whole 300-byte text, so
        // the loop runs from no output to all of it.
        for (std::size_t room = 0; room <= 300; ++room) {
            expectLikeOracle(text, room, "room " + std::to_string(room));
        }
    }
}

// Each sequence ending at every byte about the end of the second block (the
// leading ASCII the vector paths widen first moves the blocks by up to 64
// bytes), with a lead byte after it and the room ending at every byte after
// that: where the room cuts the lead off, a sequence the last block leaves
// cut shows only in the block after it.
TEST(Utf8Fast, RoomJustPastABlockThatEndsInASequenceStopsWhereTheScalarPathDoes)
{
    constexpr std::size_t kSecondBlockEnd = 2 * 64;
    for (const SequenceCase& c : sequenceCases()) {
        for (std::size_t end = kSecondBlockEnd - 4; end <= kSecondBlockEnd + 64; ++end) {
            if (end < c.bytes.size()) {
                continue;
            }
            const std::size_t before = end - c.bytes.size();
            const std::string text = validText(before, static_cast<unsigned>(before)) + c.bytes + "\xFF" + validText(80, 5);
            for (std::size_t room = end; room <= end + 3; ++room) {
                expectLikeOracle(text, room,
                                 std::string(c.name) + " ending at " + std::to_string(end) + ", room " + std::to_string(room));
            }
        }
    }
}

TEST(Utf8Fast, LongRandomTextsWithRareDamageMatchTheOracle)
{
    const char* const damage[] = {"\xFF", "\x80", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                  "\xC0\xAF"};
    // The AVX-512 path validates and transcodes in pieces of 16 KiB: the last
    // seeds make texts of several pieces, damaged near a piece's end.
    constexpr std::size_t kPiece = 16 * 1024;
    for (unsigned seed = 1; seed <= 66; ++seed) {
        std::mt19937 random(seed);
        const bool long_text = seed > 60;
        std::string text = validText(long_text ? 3 * kPiece : 2000 + random() % 3000, seed, seed % 2 == 0);
        if (seed % 3 != 0) {
            const std::size_t at = long_text ? kPiece * (1 + seed % 2) - 70 + random() % 140 : random() % text.size();
            text.insert(at, damage[random() % std::size(damage)]);
        }
        expectLikeOracle(text, text.size(), "seed " + std::to_string(seed));
        expectLikeOracle(text, random() % text.size(), "seed " + std::to_string(seed) + ", short room");
    }
}

TEST(Utf8Fast, EveryTwoByteSequenceAfterValidText)
{
    const std::string prefix = validText(70, 11);
    for (int first = 0x80; first <= 0xFF; ++first) {
        for (int second = 0; second <= 0xFF; second += 3) {
            std::string text = prefix;
            text += static_cast<char>(first);
            text += static_cast<char>(second);
            // The two continuation bytes let longer leads complete. E2 81 becomes the valid E2 81
            // 80 followed by a stray 80, while F1 81 becomes a whole 4-byte character and decoding
            // runs on into the valid text.
            text += "\x80\x80" + validText(80, 5);
            expectLikeOracle(text, text.size(), std::to_string(first) + " " + std::to_string(second));
        }
    }
}

// The end is decided by the length the last lead byte announces, not by validity: E2 82 lacks one
// byte and is held back, while a run of continuation bytes with no lead before it is kept whole.
TEST(Utf8Fast, CompleteEndKeepsACutLastSequenceBack)
{
    const struct {
        std::string bytes;
        std::size_t end;
    } cases[] = {
        {"", 0}, {"ab", 2}, {"a\xC3", 1}, {"a\xC3\xA9", 3}, {"a\xE2\x82", 1}, {"a\xF0\x9F\x98", 1},
        {"a\xF0\x9F\x98\x80", 5}, {"\x80\x80\x80\x80\x80", 5}, {"a\xFF", 1},  // FF claims four
    };
    for (const auto& c : cases) {
        const char* begin = c.bytes.data();
        EXPECT_EQ(fl::i18n::fast::complete_utf8_end(begin, begin + c.bytes.size()) - begin,
                  static_cast<std::ptrdiff_t>(c.end))
            << c.bytes;
    }
}

// Going back to a character start must not give an empty piece, or a caller looping over pieces
// would stay in place. So E2 82 AC with limit 2 gives 3, and the limit is exceeded when the first
// character alone is longer.
TEST(Utf8Fast, PieceEndNeverSplitsASequence)
{
    const struct {
        std::string bytes;
        std::size_t limit;
        std::size_t end;
    } cases[] = {
        {"abcdef", 3, 3},                    // anywhere in ASCII
        {"ab", 5, 2},                        // the whole text when it is short
        {"a\xE2\x82\xAC" "b", 2, 1},         // back to the first byte of the cut character
        {"\xE2\x82\xAC" "b", 2, 3},          // nothing before it: the first character whole
        {"\xF0\x9F\x98\x80", 1, 4},
        {"\xE2\x82", 1, 2},                  // a cut first character: what there is of it
        {"\xE2\x82\xAC\x80\x80\x80", 5, 5},  // stray continuations may be cut
    };
    for (const auto& c : cases) {
        const char* begin = c.bytes.data();
        EXPECT_EQ(fl::i18n::fast::utf8_piece_end(begin, begin + c.bytes.size(), c.limit) - begin,
                  static_cast<std::ptrdiff_t>(c.end))
            << c.bytes << " limit " << c.limit;
    }
}

TEST(AsciiWidening, EachPathStopsAtTheFirstHighByteOrTheEndOfRoom)
{
    for (const implementation& path : asciiPaths()) {
        for (std::size_t length = 0; length <= 70; ++length) {
            // With high equal to length no byte gets the high bit, which is the pure ASCII case.
            for (std::size_t high = 0; high <= length; ++high) {
                std::string text;
                for (std::size_t i = 0; i < length; ++i) {
                    // Values change with the position, so units that are shifted or swapped inside
                    // a block show up in the comparison below.
                    text += static_cast<char>(i == high ? 0x80 + i : 0x20 + i % 0x5F);
                }
                for (const std::size_t room : {length, high, length / 2}) {
                    std::vector<char16_t> area(room + kGuardUnits, kUntouched);
                    const progress p = path.decode(text.data(), text.size(), area.data(), room);
                    // The nearest of the three limits wins. For length 40 and high 30, the rooms
                    // 40, 30 and 20 give 30, 30 and 20.
                    const std::size_t expected = std::min({high, length, room});
                    ASSERT_EQ(p.consumed, expected) << path.name << " length " << length << " high " << high;
                    ASSERT_EQ(p.written, expected) << path.name;
                    for (std::size_t i = 0; i < expected; ++i) {
                        ASSERT_EQ(area[i], static_cast<unsigned char>(text[i])) << path.name << " unit " << i;
                    }
                    // In bounds even when expected equals room, because the area has guard units
                    // after it.
                    ASSERT_EQ(area[expected], kUntouched) << path.name << " wrote past its units";
                }
            }
        }
    }
}

}  // namespace
