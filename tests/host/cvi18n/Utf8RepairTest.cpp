/*
 * Holds the UTF-8 repair to a slower reference: a text is decoded to UTF-16 and encoded again, and
 * the repair must give the same bytes. The repair gets the text whole and in pieces, so a sequence
 * cut between two calls is covered as well as one inside a block. Inputs are listed edge cases at
 * chosen offsets and seeded random texts, so a failure repeats. The last test takes the validators
 * alone and checks the offset at which each of them stops.
 */
#include "Utf8Cases.hpp"
#include "utf8_fast.hpp"

#include <fl/i18n/stream_codecvt_string_to_ustring.hpp>
#include <fl/i18n/string_conversion.hpp>
#include <fl/i18n/utf8_repair.hpp>

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

using utf8_cases::sequenceCases;
using utf8_cases::validText;

namespace {

// The oracle: the whole text through the UTF-8 stream decoder, then to UTF-8.
std::string decodedAndEncoded(const std::string& bytes)
{
    const fl::i18n::stream_codecvt_string_to_ustring decoder("UTF-8", false);
    // One unit per byte is room enough: a four-byte sequence becomes two units, and a replaced
    // byte at most one. The surplus is cut off once the end is known.
    std::u16string units(bytes.size(), u'\0');
    char16_t* to = units.data();
    const char* from = bytes.data();
    // The body is empty because convert moves `from` and `to` itself; a result of 0 ends the loop.
    while (decoder.convert(&to, units.data() + units.size(), &from, bytes.data() + bytes.size(), true) != 0) {
    }
    units.resize(static_cast<std::size_t>(to - units.data()));
    return fl::i18n::to_utf8(units);
}

// The text handed to the repair in pieces of `piece` bytes (all at once when
// 0), each call keeping back what it leaves, as a reader of blocks does.
std::string repaired(const std::string& bytes, std::size_t piece, std::size_t* replaced = nullptr)
{
    const fl::i18n::utf8_repair repair;
    std::string out;
    std::string pending;
    std::size_t count = 0;
    std::size_t at = 0;
    for (;;) {
        // Five bytes in pieces of 3 are taken as 3 and then 2. An empty text takes 0 and ends at
        // once, after one call to the repair.
        const std::size_t take = piece == 0 ? bytes.size() - at : std::min(piece, bytes.size() - at);
        pending.append(bytes, at, take);
        at += take;
        // The end is announced together with the last bytes, so a sequence cut off there has to be
        // replaced and not kept back.
        const bool ended = at == bytes.size();
        // Taken anew on each pass, since the append may have moved the buffer.
        const char* from = pending.data();
        count += repair.repair(&from, pending.data() + pending.size(), ended, out);
        if (ended) {
            EXPECT_EQ(from, pending.data() + pending.size()) << "the end of the input left unconsumed";
            break;
        }
        // Only the consumed front goes; an unfinished sequence stays ahead of the next piece.
        pending.erase(0, static_cast<std::size_t>(from - pending.data()));
    }
    if (replaced != nullptr) {
        *replaced = count;
    }
    return out;
}

void expectLikeDecoding(const std::string& bytes, const std::string& what)
{
    const std::string expected = decodedAndEncoded(bytes);
    // Pieces of one byte split every multi-byte sequence at each of its bytes.
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
        EXPECT_EQ(repaired(bytes, piece), expected) << what << ", pieces of " << piece;
    }
}

TEST(Utf8Repair, EveryEdgeCaseAnywhereInTextIsLikeDecodingThenEncoding)
{
    for (const auto& c : sequenceCases()) {
        // 15, 63 and 64 put the sequence across or right at a 16- or 64-byte boundary.
        for (const std::size_t before : {0u, 1u, 15u, 63u, 64u, 100u}) {
            const std::string text = validText(before, static_cast<unsigned>(before)) + c.bytes + validText(90, 3);
            expectLikeDecoding(text, std::string(c.name) + " after " + std::to_string(before));
            expectLikeDecoding(validText(before, 1) + c.bytes, std::string(c.name) + " at the end");
            // Invalid sequences next to each other, and beside a U+FFFD the text holds.
            expectLikeDecoding(c.bytes + c.bytes + "\xEF\xBF\xBD" + c.bytes, std::string(c.name) + " thrice");
        }
    }
}

TEST(Utf8Repair, RandomTextsWithDamageAreLikeDecodingThenEncoding)
{
    const char* const damage[] = {"\xFF", "\x80", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                  "\xC0\xAF", "\xF0\x9F\x98", "\x80\x80\x80\x80\x80\x80"};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        std::string text = validText(500 + random() % 5000, seed, seed % 2 == 0);
        // Seeds divisible by 5 add no damage, so 8 of the 40 texts go in as generated.
        for (unsigned d = 0; d < seed % 5; ++d) {
            text.insert(random() % text.size(), damage[random() % std::size(damage)]);
        }
        expectLikeDecoding(text, "seed " + std::to_string(seed));
    }
}

TEST(Utf8Repair, CountsTheSequencesItReplacedNotTheReplacementCharactersTheTextHolds)
{
    std::size_t replaced = 0;
    // The literals are split because b and c are hex digits and would join the escape before them.
    // The cut-off sequence of two bytes counts once, which with the \xFF makes 2.
    EXPECT_EQ(repaired("a\xFF" "b\xEF\xBF\xBD" "c\xE2\x82", 0, &replaced), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD");
    EXPECT_EQ(replaced, 2u);
    // Pieces of 2 cut the three-byte sequence after its second byte; it must be held back, not
    // replaced.
    EXPECT_EQ(repaired("valid \xE2\x82\xAC", 2, &replaced), "valid \xE2\x82\xAC");
    EXPECT_EQ(replaced, 0u);
}

TEST(Utf8Repair, KnowsUtf8ByAnyOfItsNames)
{
    EXPECT_TRUE(fl::i18n::names_utf8("UTF-8"));
    EXPECT_TRUE(fl::i18n::names_utf8("utf8"));
    EXPECT_TRUE(fl::i18n::names_utf8(""));
    EXPECT_FALSE(fl::i18n::names_utf8("ISO-8859-1"));
    EXPECT_FALSE(fl::i18n::names_utf8("UTF-16"));
    EXPECT_THROW(fl::i18n::names_utf8("no-such-encoding"), std::invalid_argument);
}

// Every validation path the processor runs finds the same end as the scalar one.
TEST(Utf8Validation, EachPathStopsWhereTheFirstInvalidSequenceStarts)
{
    std::size_t count = 0;
    const fl::i18n::fast::validator_implementation* paths = fl::i18n::fast::validator_implementations(&count);
    for (const auto& c : sequenceCases()) {
        // The step grows with the offset: 0 to 8 one by one, then 10, 12, 14, 16, 19 and on, which
        // keeps the many combinations affordable.
        for (std::size_t before = 0; before <= 140; before += 1 + before / 8) {
            const std::string prefix = validText(before, static_cast<unsigned>(before));
            for (const std::string& text : {prefix + c.bytes + validText(100, 7), prefix + c.bytes}) {
                for (std::size_t i = 0; i < count; ++i) {
                    const std::size_t found = paths[i].validate(text.data(), text.size());
                    // `valid` counts the bytes of the case before its first invalid sequence. When
                    // it covers the whole case, the validator has to reach the end of the text.
                    if (c.valid == c.bytes.size()) {
                        EXPECT_EQ(found, text.size()) << paths[i].name << ": " << c.name << " after " << before;
                    } else {
                        EXPECT_EQ(found, before + c.valid) << paths[i].name << ": " << c.name << " after " << before;
                    }
                }
            }
        }
    }
}

}  // namespace
