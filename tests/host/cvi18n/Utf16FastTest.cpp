#include "utf16_fast.hpp"

#include <fl/i18n/codecvt_ustring_to_string.hpp>
#include <fl/i18n/string_conversion.hpp>

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <unicode/ucnv.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>
#include <unicode/ustring.h>
#endif

#include <random>
#include <string>
#include <vector>

using fl::i18n::fast::encoder_implementation;
using fl::i18n::fast::progress;

namespace {

constexpr char kUntouched = static_cast<char>(0xA5);
// Room past the text, so that a path that writes too far shows it.
constexpr std::size_t kGuardBytes = 64;

std::vector<encoder_implementation> encoderPaths()
{
    std::size_t count = 0;
    const encoder_implementation* list = fl::i18n::fast::utf16_implementations(&count);
    return {list, list + count};
}

struct Encoded {
    std::size_t consumed = 0;
    std::string bytes;
};

#if defined(_WIN32)
// Without ICU, the vector paths are held to the scalar one, which the builds
// with ICU hold to ICU.
Encoded oracle(const std::u16string& units, std::size_t room)
{
    std::string bytes(room, '\0');
    const progress p = fl::i18n::fast::encode_utf8_scalar(units.data(), units.size(), bytes.data(), room);
    bytes.resize(p.written);
    return {p.consumed, bytes};
}
#else
// The longest valid prefix whose bytes fit, by ICU's own character macros.
Encoded oracle(const std::u16string& units, std::size_t room)
{
    Encoded e;
    const auto* s = reinterpret_cast<const UChar*>(units.data());
    const auto length = static_cast<int32_t>(units.size());
    int32_t i = 0;
    while (i < length) {
        int32_t next = i;
        UChar32 c = 0;
        U16_NEXT(s, next, length, c);
        if (U_IS_SURROGATE(c) || e.bytes.size() + U8_LENGTH(c) > room) {
            break;
        }
        uint8_t buffer[U8_MAX_LENGTH];
        int32_t n = 0;
        U8_APPEND_UNSAFE(buffer, n, c);
        e.bytes.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
        i = next;
    }
    e.consumed = static_cast<std::size_t>(i);
    return e;
}
#endif

// Runs one path with `room` bytes offered, checking that nothing past the
// reported bytes was written.
Encoded run(const encoder_implementation& path, const std::u16string& units, std::size_t room)
{
    std::vector<char> area(room + kGuardBytes, kUntouched);
    const progress p = path.encode(units.data(), units.size(), area.data(), room);
    for (std::size_t i = p.written; i < area.size(); ++i) {
        if (area[i] != kUntouched) {
            ADD_FAILURE() << path.name << " wrote byte " << i << " past the " << p.written << " it reported";
            break;
        }
    }
    return {p.consumed, std::string(area.data(), p.written)};
}

void expectLikeOracle(const std::u16string& units, std::size_t room, const std::string& what)
{
    const Encoded expected = oracle(units, room);
    for (const encoder_implementation& path : encoderPaths()) {
        const Encoded got = run(path, units, room);
        EXPECT_EQ(got.consumed, expected.consumed) << path.name << ": " << what;
        EXPECT_TRUE(got.bytes == expected.bytes) << path.name << ": " << what;
    }
}

constexpr char16_t kHigh = 0xD83D;
constexpr char16_t kLow = 0xDE00;

// Units at the edges of validity and of each length class; each with the
// length of its valid prefix.
struct UnitCase {
    const char* name;
    std::u16string units;
    std::size_t valid;
};

const std::vector<UnitCase>& unitCases()
{
    static const std::vector<UnitCase> cases = {
        {"U+0000", std::u16string(1, u'\0'), 1},
        {"U+007F", u"\u007F", 1},
        {"U+0080", u"\u0080", 1},
        {"U+07FF", u"\u07FF", 1},
        {"U+0800", u"\u0800", 1},
        {"U+D7FF", u"\uD7FF", 1},
        {"U+E000", u"\uE000", 1},
        {"U+FEFF byte-order mark", u"\uFEFF", 1},
        {"U+FFFF", u"\uFFFF", 1},
        {"U+10000", {0xD800, 0xDC00}, 2},
        {"U+10FFFF", {0xDBFF, 0xDFFF}, 2},
        {"pair then lone high", {kHigh, kLow, kHigh, u'a'}, 2},
        {"lone high", {kHigh, u'a'}, 0},
        {"lone high before a high", {0xDBFF, kHigh, kLow}, 0},
        {"lone low", {kLow}, 0},
        {"last low alone", {0xDFFF, u'a'}, 0},
        {"low before high", {kLow, kHigh}, 0},
        {"high at the end", {kHigh}, 0},
    };
    return cases;
}

// Valid text of every UTF-8 length, pairs among them, so that cases fall at
// every position relative to the vector paths' blocks.
std::u16string validText(std::size_t units, unsigned seed)
{
    const std::u16string chars[] = {u"a", u"Z", u"\n", u"\u00E9", u"\u0416", u"\u20AC", u"\u65E5", u"\uFFFD",
                                    u"\U0001F600"};
    std::mt19937 random(seed);
    std::u16string text;
    while (text.size() < units) {
        const std::u16string& c = chars[random() % std::size(chars)];
        text += text.size() + c.size() > units ? u"x" : c;
    }
    return text;
}

// Text in runs of one script at a time, as real text comes: the vector paths
// then meet whole blocks of each kind.
std::u16string runsText(std::size_t units, unsigned seed)
{
    const char16_t starts[] = {u'a', 0x00E0, 0x0430, 0x4E00};
    std::mt19937 random(seed);
    std::u16string text;
    while (text.size() < units) {
        const char16_t start = starts[random() % std::size(starts)];
        for (std::size_t n = 1 + random() % 40; n > 0 && text.size() < units; --n) {
            text += static_cast<char16_t>(start + random() % 26);
        }
    }
    return text;
}

TEST(Utf16Fast, ScalarPathIsAlwaysListedFirst)
{
    const std::vector<encoder_implementation> paths = encoderPaths();
    ASSERT_FALSE(paths.empty());
    EXPECT_STREQ(paths.front().name, "scalar");
}

// Positions in the first blocks, and around the ends of the first stretches
// that the vector paths validate ahead of their steps (512 units at a time).
std::vector<std::size_t> casePositions()
{
    std::vector<std::size_t> positions;
    for (std::size_t before = 0; before <= 100; before += 1 + before / 12) {
        positions.push_back(before);
    }
    for (const std::size_t stretchEnd : {512, 1024}) {
        for (std::size_t before = stretchEnd - 20; before <= stretchEnd + 4; ++before) {
            positions.push_back(before);
        }
    }
    return positions;
}

// Pairs alone after an odd unit, so that pairs straddle every block boundary.
std::u16string pairsText(std::size_t pairs)
{
    std::u16string text = u"a";
    for (std::size_t i = 0; i < pairs; ++i) {
        text += {static_cast<char16_t>(0xD800 + i * 7 % 0x400), static_cast<char16_t>(0xDC00 + i * 13 % 0x400)};
    }
    return text;
}

TEST(Utf16Fast, EachCaseAtEveryPositionStopsWhereItBecomesInvalid)
{
    for (const UnitCase& c : unitCases()) {
        for (const std::size_t before : casePositions()) {
            for (const std::u16string& prefix : {validText(before, static_cast<unsigned>(before)),
                                                 std::u16string(before, u'q'), runsText(before, 3)}) {
                const std::u16string text = prefix + c.units + validText(80, 7);
                const std::string what = std::string(c.name) + " after " + std::to_string(before) + " units";
                const std::size_t room = 3 * text.size();
                expectLikeOracle(text, room, what);
                expectLikeOracle(prefix + c.units, room, what + ", at the end");
                EXPECT_EQ(oracle(prefix + c.units, room).consumed, before + c.valid) << what;
            }
        }
    }
}

TEST(Utf16Fast, RoomStopsBeforeTheFirstCharacterThatDoesNotFit)
{
    for (const std::u16string& text : {validText(120, 3), runsText(120, 4), pairsText(60)}) {
        for (std::size_t room = 0; room <= 3 * text.size(); ++room) {
            expectLikeOracle(text, room, "room " + std::to_string(room));
        }
    }
}

TEST(Utf16Fast, LongRandomTextsWithRareDamageMatchTheOracle)
{
    for (unsigned seed = 1; seed <= 60; ++seed) {
        std::mt19937 random(seed);
        std::u16string text = seed % 2 == 0 ? validText(1000 + random() % 3000, seed) : runsText(1000 + random() % 3000, seed);
        if (seed % 3 != 0) {
            text[random() % text.size()] = static_cast<char16_t>(0xD800 + random() % 0x800);
        }
        expectLikeOracle(text, 3 * text.size(), "seed " + std::to_string(seed));
        expectLikeOracle(text, random() % (3 * text.size()), "seed " + std::to_string(seed) + ", short room");
    }
}

TEST(Utf16Fast, PieceEndNeverSplitsAPair)
{
    const struct {
        std::u16string units;
        std::size_t limit;
        std::size_t end;
    } cases[] = {
        {u"abcdef", 3, 3},                    // anywhere between basic characters
        {u"ab", 5, 2},                        // the whole text when it is short
        {{u'a', kHigh, kLow, u'b'}, 2, 1},    // before the pair the cut falls into
        {{kHigh, kLow, u'b'}, 1, 2},          // nothing before it: the pair whole
        {{kLow, kLow, kLow}, 2, 2},           // lone surrogates may be cut
        {{kHigh, kHigh, kLow}, 2, 1},
    };
    for (const auto& c : cases) {
        const char16_t* begin = c.units.data();
        EXPECT_EQ(fl::i18n::fast::utf16_piece_end(begin, begin + c.units.size(), c.limit) - begin,
                  static_cast<std::ptrdiff_t>(c.end))
            << "limit " << c.limit << " length " << c.units.size();
    }
}

#if !defined(_WIN32)
// A stand-in for the full converter whose substitution is longer than any
// unit's UTF-8, so that the output must grow past its first estimate.
std::string markLoneSurrogates(const char16_t* begin, const char16_t* end)
{
    std::string out;
    for (const char16_t* p = begin; p != end;) {
        const Encoded valid = oracle(std::u16string(p, end), 4);
        if (valid.consumed == 0) {
            out += "<lone>";
            ++p;
        } else {
            out += valid.bytes;
            p += valid.consumed;
        }
    }
    return out;
}

TEST(Utf16Fast, WholeTextsGrowForSubstitutionsLongerThanPlannedFor)
{
    std::mt19937 random(5);
    for (int round = 0; round < 50; ++round) {
        std::u16string text = validText(random() % 300, random());
        for (int n = round % 7; n > 0 && !text.empty(); --n) {
            text[random() % text.size()] = static_cast<char16_t>(0xD800 + random() % 0x800);
        }
        text.append(round % 5, kHigh);
        const std::string got = fl::i18n::fast::encode_utf8_text(text.data(), text.data() + text.size(),
                                                                  markLoneSurrogates);
        EXPECT_EQ(got, markLoneSurrogates(text.data(), text.data() + text.size())) << "round " << round;
    }
}

// ICU's own results for a whole text: its string conversion with U+FFFD for
// what to_utf8 gives, and a fresh UTF-8 converter for what the encoder gives.
std::string icuStringUtf8(const std::u16string& text)
{
    std::string out(3 * text.size() + 1, '\0');
    int32_t written = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written,
                       reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), 0xFFFD,
                       nullptr, &err);
    EXPECT_TRUE(U_SUCCESS(err)) << u_errorName(err);
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// to_utf8 gives each lone U+DC80..U+DCFF back as the byte it stands for;
// ICU converts the runs between them. A low surrogate after a high one is
// the second half of a pair, never lone.
std::string icuToUtf8(const std::u16string& text)
{
    std::string out;
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool escaped = text[i] >= 0xDC80 && text[i] <= 0xDCFF && !(i > 0 && U16_IS_LEAD(text[i - 1]));
        if (escaped) {
            out += icuStringUtf8(text.substr(run, i - run));
            out += static_cast<char>(text[i] - 0xDC00);
            run = i + 1;
        }
    }
    return out + icuStringUtf8(text.substr(run));
}

std::string icuConverterUtf8(const std::u16string& text)
{
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open("UTF-8", &err);
    std::string out(3 * text.size() + 1, '\0');
    const int32_t written = ucnv_fromUChars(cnv, out.data(), static_cast<int32_t>(out.size()),
                                            reinterpret_cast<const UChar*>(text.data()),
                                            static_cast<int32_t>(text.size()), &err);
    ucnv_close(cnv);
    EXPECT_TRUE(U_SUCCESS(err)) << u_errorName(err);
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// Random texts from valid ones to nothing but surrogates: each unit is a
// lone high or low surrogate with the given chance, pairs and other
// characters otherwise.
std::u16string damagedText(std::mt19937& random, std::size_t units, unsigned surrogatePercent)
{
    std::u16string text = random() % 2 == 0 ? validText(units, random()) : runsText(units, random());
    for (char16_t& unit : text) {
        if (random() % 100 < surrogatePercent) {
            unit = static_cast<char16_t>((random() % 2 == 0 ? 0xD800 : 0xDC00) + random() % 0x400);
        }
    }
    return text;
}

TEST(Utf8Encoding, WholeTextsAndTheirPiecesComeOutAsIcuGivesThem)
{
    const fl::i18n::codecvt_ustring_to_string encoder("UTF-8", true);
    std::mt19937 random(17);
    for (const unsigned percent : {0u, 1u, 5u, 30u, 100u}) {
        for (int round = 0; round < 40; ++round) {
            const std::u16string text = damagedText(random, random() % 600, percent);
            const std::string what = std::to_string(percent) + "% surrogates, round " + std::to_string(round);
            EXPECT_EQ(fl::i18n::to_utf8(text), icuToUtf8(text)) << what;
            EXPECT_EQ(fl::i18n::to_string(text, encoder), icuConverterUtf8(text)) << what;
            // Pieces cut anywhere, also between the halves of a pair.
            for (std::size_t at = 0; at < text.size();) {
                const std::size_t length = std::min<std::size_t>(1 + random() % 70, text.size() - at);
                const std::u16string piece = text.substr(at, length);
                EXPECT_EQ(fl::i18n::to_utf8(piece), icuToUtf8(piece)) << what << ", piece at " << at;
                EXPECT_EQ(fl::i18n::to_string(piece, encoder), icuConverterUtf8(piece)) << what << ", piece at " << at;
                at += length;
            }
        }
    }
}
#endif

}  // namespace
