/*
 * Decodes and encodes UTF-8, UTF-16 and UTF-32 one code point at a time. The byte decoders do not
 * advance: they return a step whose length the caller adds to its pointer, and as that length is
 * at least 1 for input that is not empty, a loop over them ends. next_code_point, which works on
 * units, advances the pointer itself. The append functions check nothing and expect a valid code
 * point.
 */
#include "unicode_codec.hpp"
#include "unicode_limits.hpp"

namespace fl::i18n::unicode {

namespace {


bool is_surrogate(char32_t c) { return c >= kHighSurrogateFirst && c <= kSurrogateLast; }
bool is_high_surrogate(char32_t c) { return c >= kHighSurrogateFirst && c < kLowSurrogateFirst; }
bool is_low_surrogate(char32_t c) { return c >= kLowSurrogateFirst && c <= kSurrogateLast; }

// D83D and DE00 leave 0x3D and 0x200, which join to 0xF600 and give U+1F600.
char32_t combine(char32_t high, char32_t low)
{
    return kFirstSupplementary + (((high - kHighSurrogateFirst) << kSurrogatePayloadBits) | (low - kLowSurrogateFirst));
}

// The lead byte's sequence length, and the range its second byte must fall in
// (the later bytes are 0x80..0xBF); length 0 for a byte that cannot lead.
struct utf8_lead {
    std::size_t length;
    unsigned secondLow;
    unsigned secondHigh;
    // The lead byte's own part of the code point, to which next_utf8 adds six bits per later byte.
    char32_t bits;
};

utf8_lead classify_utf8(unsigned char b)
{
    if (b < 0x80) {
        return {1, 0, 0, b};
    }
    // C0 and C1 could only begin overlong forms of ASCII, so they get length 0 below, like
    // continuation bytes and F5 to FF.
    if (b >= 0xC2 && b <= 0xDF) {
        return {2, 0x80, 0xBF, char32_t(b & 0x1Fu)};
    }
    if (b >= 0xE0 && b <= 0xEF) {
        // E0 excludes overlong forms, ED the surrogates.
        return {3, b == 0xE0 ? 0xA0u : 0x80u, b == 0xED ? 0x9Fu : 0xBFu, char32_t(b & 0x0Fu)};
    }
    if (b >= 0xF0 && b <= 0xF4) {
        // F0 excludes overlong forms, F4 what lies past U+10FFFF.
        return {4, b == 0xF0 ? 0x90u : 0x80u, b == 0xF4 ? 0x8Fu : 0xBFu, char32_t(b & 0x07u)};
    }
    return {0, 0, 0, 0};
}

// Takes the most significant byte first in either order: 3D D8 in little-endian order gives
// 0xD83D.
char32_t read_unit(const unsigned char* p, std::size_t bytes, bool bigEndian)
{
    char32_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        const unsigned char b = bigEndian ? p[i] : p[bytes - 1 - i];
        value = (value << 8) | b;
    }
    return value;
}

void append_unit(std::string& out, char32_t unit, std::size_t bytes, bool bigEndian)
{
    for (std::size_t i = 0; i < bytes; ++i) {
        const std::size_t shift = 8 * (bigEndian ? bytes - 1 - i : i);
        out.push_back(static_cast<char>((unit >> shift) & 0xFFu));
    }
}

constexpr std::size_t kUtf16Unit = 2;
constexpr std::size_t kUtf32Unit = 4;

}  // namespace

// The first byte is read unchecked, so the range must not be empty.
step next_utf8(const unsigned char* p, const unsigned char* end)
{
    const utf8_lead lead = classify_utf8(*p);
    if (lead.length == 0) {
        return {step_kind::invalid, 1, 0};
    }
    char32_t value = lead.bits;
    for (std::size_t i = 1; i < lead.length; ++i) {
        if (p + i == end) {
            return {step_kind::cut, i, 0};
        }
        const unsigned low = i == 1 ? lead.secondLow : 0x80;
        const unsigned high = i == 1 ? lead.secondHigh : 0xBF;
        if (p[i] < low || p[i] > high) {
            // The byte that broke the sequence is not counted, as it may begin a character: E2 82
            // 41 gives an invalid step of 2 bytes, and 41 is then read as A.
            return {step_kind::invalid, i, 0};
        }
        // For E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (p[i] & 0x3Fu);
    }
    return {step_kind::character, lead.length, value};
}

step next_utf16(const unsigned char* p, const unsigned char* end, bool bigEndian)
{
    const auto available = static_cast<std::size_t>(end - p);
    if (available < kUtf16Unit) {
        return {step_kind::cut, available, 0};
    }
    const char32_t first = read_unit(p, kUtf16Unit, bigEndian);
    if (!is_surrogate(first)) {
        return {step_kind::character, kUtf16Unit, first};
    }
    if (!is_high_surrogate(first)) {
        return {step_kind::invalid, kUtf16Unit, 0};
    }
    // A high surrogate with 2 or 3 bytes left may still become a pair once more input comes, so it
    // is cut, not invalid.
    if (available < 2 * kUtf16Unit) {
        return {step_kind::cut, available, 0};
    }
    const char32_t second = read_unit(p + kUtf16Unit, kUtf16Unit, bigEndian);
    if (!is_low_surrogate(second)) {
        // Only the high surrogate is consumed; the unit after it is decoded afresh by the next
        // step.
        return {step_kind::invalid, kUtf16Unit, 0};
    }
    return {step_kind::character, 2 * kUtf16Unit, combine(first, second)};
}

step next_utf32(const unsigned char* p, const unsigned char* end, bool bigEndian)
{
    const auto available = static_cast<std::size_t>(end - p);
    if (available < kUtf32Unit) {
        return {step_kind::cut, available, 0};
    }
    const char32_t value = read_unit(p, kUtf32Unit, bigEndian);
    if (value > kLargestCodePoint || is_surrogate(value)) {
        return {step_kind::invalid, kUtf32Unit, 0};
    }
    return {step_kind::character, kUtf32Unit, value};
}

// Needs p to differ from end, since the first unit is read without a check.
char32_t next_code_point(const char16_t*& p, const char16_t* end)
{
    const char32_t first = *p++;
    if (!is_surrogate(first)) {
        return first;
    }
    // The second unit is consumed only when it completes a pair; otherwise it stays for the next
    // call.
    if (is_high_surrogate(first) && p != end && is_low_surrogate(*p)) {
        return combine(first, *p++);
    }
    return kReplacementCharacter;
}

std::size_t to_utf16_units(char32_t c, char16_t units[2])
{
    if (c < kFirstSupplementary) {
        units[0] = static_cast<char16_t>(c);
        return 1;
    }
    // U+1F600 leaves 0xF600, whose upper ten bits 0x3D give D83D and whose lower ten 0x200 give
    // DE00.
    const char32_t offset = c - kFirstSupplementary;
    units[0] = static_cast<char16_t>(kHighSurrogateFirst + (offset >> kSurrogatePayloadBits));
    units[1] = static_cast<char16_t>(kLowSurrogateFirst + (offset & kSurrogatePayloadMask));
    return 2;
}

// Each branch puts the top bits in the lead byte and six bits in each later one: U+20AC becomes E2
// 82 AC. A surrogate passed in would be written as three bytes like any other value.
void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < kFirstSupplementary) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void append_utf16(std::string& out, char32_t c, bool bigEndian)
{
    char16_t units[2];
    const std::size_t n = to_utf16_units(c, units);
    for (std::size_t i = 0; i < n; ++i) {
        append_unit(out, units[i], kUtf16Unit, bigEndian);
    }
}

void append_utf32(std::string& out, char32_t c, bool bigEndian) { append_unit(out, c, kUtf32Unit, bigEndian); }

}  // namespace fl::i18n::unicode
