#pragma once

#include "unicode_codec.hpp"

#include <cstddef>
#include <string>

namespace fl::i18n {

// The Windows converter: the Unicode forms, US-ASCII and ISO-8859-1 decoded and
// encoded here, the other encodings through the system's code pages
// (MultiByteToWideChar, WideCharToMultiByte). Construction raises
// std::invalid_argument naming an encoding it does not know; the empty name is
// UTF-8.
//
// Names (compared without case, '-', '_' or spaces): UTF-8, UTF-16LE, UTF-16BE,
// UTF-16, UTF-32LE, UTF-32BE, UTF-32, US-ASCII (ASCII), ISO-8859-1 (Latin1),
// windows-1252 (cp1252), KOI8-R, Shift_JIS (SJIS, cp932, windows-31j), EUC-JP,
// GB18030, GBK (cp936), Big5 (cp950), EUC-KR.
//
// Results that differ from the ICU converters of the other platforms, and why:
// - The system's code page tables decide what a byte sequence maps to; where
//   they and ICU's tables disagree on a character, so do the results.
// - An invalid multi-byte sequence becomes one U+FFFD for its lead byte and the
//   trail bytes it claims, stopping before a byte below 0x40 (which is never a
//   trail byte and may be a line feed); ICU decides by its own tables.
// - Characters a code page cannot encode become 0x1A, as in ICU's single-byte
//   converters; ICU's double-byte converters write their own substitution
//   instead (two bytes such as FC FC for Shift_JIS, '?' for Big5).
// - Where the system has no GB18030 code page (54936, missing under Wine),
//   GB18030 falls back to GBK (936): four-byte sequences of the supplementary
//   planes are computed, four-byte ones of the basic plane become U+FFFD, and
//   characters outside GBK encode as 0x1A. Where EUC-KR (51949) is missing, its
//   superset, the unified Hangul code page 949, is used. EUC-JP's three-byte
//   sequences (JIS X 0212) become U+FFFD where the system's code page 20932
//   lacks them.
class code_page_converter {
public:
    explicit code_page_converter(const std::string& encoding);
    code_page_converter(const code_page_converter&) = delete;
    code_page_converter& operator=(const code_page_converter&) = delete;

    // Streaming decode with the stream_converter contract (see its header).
    std::size_t decode(char16_t** to, char16_t* toEnd, const char** from, const char* fromEnd,
                       bool inputEnded);

    // Encodes one complete text.
    std::string encode(const char16_t* begin, const char16_t* end);

    const char* name() const { return name_; }

    // How the bytes of the encoding are grouped into sequences.
    enum class scheme { utf8, utf16, utf32, ascii, latin1, single_byte, double_byte, euc_jp, gb18030 };

private:
    // Decodes what needs no sequence steps: the longest valid UTF-8 prefix, or
    // the leading ASCII bytes of the other byte encodings, whose code pages all
    // map them to themselves. True when the input or the room is used up.
    bool take_fast_path(const unsigned char** in, const unsigned char* inEnd, char16_t** out, char16_t* toEnd) const;
    // The sequence at [p, end), which holds at least one byte.
    unicode::step next_step(const unsigned char* p, const unsigned char* end) const;
    // A multi-byte sequence of the code page, length bytes long, all present.
    unicode::step code_page_step(const unsigned char* p, std::size_t length) const;
    // The byte-order mark of UTF-16 or UTF-32 without an order, when its bytes
    // are there; false when more input is needed to tell.
    bool detect_byte_order(const unsigned char** p, const unsigned char* end, bool inputEnded);

    const char* name_ = "";
    scheme scheme_ = scheme::utf8;
    unsigned codePage_ = 0;
    bool bigEndian_ = false;
    // UTF-16 and UTF-32 without an order look for a byte-order mark first.
    bool orderPending_ = false;
    // Encoders of those two write a big-endian mark at the start of each text.
    bool writesMark_ = false;
    // The Unicode character the code page gives for bytes it cannot map, and
    // the bytes that really encode it; a decode that yields it from other bytes
    // is a failed one.
    char32_t defaultCharacter_ = unicode::kReplacementCharacter;
    std::string defaultCharacterBytes_;
    bool leadBytes_[256] = {};
    // The second unit of a surrogate pair that found room for its first only.
    char16_t pendingUnit_ = 0;
    // GB18030 through GBK: four-byte sequences are computed, not asked for.
    bool gb18030ByGbk_ = false;
};

}  // namespace fl::i18n
