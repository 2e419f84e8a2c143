#pragma once

#include <cstddef>
#include <string>

// The Unicode encoding forms without ICU: one step of decoding at a time, and
// the appending of one code point in each form. Used where ICU is not built.
namespace fl::i18n::unicode {

constexpr char32_t kReplacementCharacter = 0xFFFD;

enum class step_kind {
    character,  // a whole, valid sequence: value holds its code point
    invalid,    // an ill-formed sequence of length bytes, to become one U+FFFD
    cut         // a valid beginning cut by the end of the input, length bytes long
};

struct step {
    step_kind kind;
    std::size_t length;
    char32_t value;
};

// The sequence at [p, end), which holds at least one byte. Ill-formed UTF-8 is
// taken in maximal subparts: each becomes one U+FFFD.
step next_utf8(const unsigned char* p, const unsigned char* end);
// A UTF-16 unit or surrogate pair; a lone surrogate is invalid.
step next_utf16(const unsigned char* p, const unsigned char* end, bool bigEndian);
// A UTF-32 unit; surrogates and values past U+10FFFF are invalid.
step next_utf32(const unsigned char* p, const unsigned char* end, bool bigEndian);

// The code point at p in a UTF-16 text, advancing p; a lone surrogate gives U+FFFD.
char32_t next_code_point(const char16_t*& p, const char16_t* end);

// The UTF-16 units of a code point: 1 or 2, written to units.
std::size_t to_utf16_units(char32_t c, char16_t units[2]);

void append_utf8(std::string& out, char32_t c);
void append_utf16(std::string& out, char32_t c, bool bigEndian);
void append_utf32(std::string& out, char32_t c, bool bigEndian);

}  // namespace fl::i18n::unicode
