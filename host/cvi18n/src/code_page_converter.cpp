/*
 * Converts between byte encodings and UTF-16 on Windows, partly by its own arithmetic and partly
 * through system code pages. The constructor turns a name into a scheme, a code page and
 * byte-order flags, and later calls branch on these. decode alternates between a bulk pass and
 * single sequences: next_step measures the sequence at which take_fast_path stopped, and
 * code_page_step asks the system what it means. Between calls the object keeps the settled byte
 * order and possibly half a surrogate pair, so one object decodes one stream, its pieces in order.
 * encode takes a whole text and changes no member.
 */
#include "code_page_converter.hpp"

#include "unicode_limits.hpp"
#include "utf16_fast.hpp"
#include "utf8_fast.hpp"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace fl::i18n {

namespace {

using unicode::step;
using unicode::step_kind;

constexpr unsigned char kFirstNonAscii = 0x80;
// No multi-byte sequence of these code pages has a trail byte below 0x40 but
// GB18030's four-byte digits: such a byte ends an invalid sequence.
constexpr unsigned char kLowestTrailByte = 0x40;
constexpr char kSubstitutionByte = 0x1A;
constexpr char32_t kLargestAscii = 0x7F;
constexpr char32_t kLargestLatin1 = 0xFF;
constexpr std::size_t kUtf16Mark = 2;
constexpr std::size_t kUtf32Mark = 4;
constexpr char32_t kByteOrderMark = 0xFEFF;

constexpr unsigned kCodePageGb18030 = 54936;
constexpr unsigned kCodePageGbk = 936;
constexpr unsigned kCodePageEucKr = 51949;
constexpr unsigned kCodePageUnifiedHangul = 949;

// codePage 0 means that no system code page is involved. Where orderPending is set, bigEndian is
// only the order assumed until a mark is seen.
struct encoding_entry {
    const char* key;  // lower case, without '-', '_' or spaces
    const char* name;
    code_page_converter::scheme scheme;
    unsigned codePage;
    bool bigEndian;
    bool orderPending;
};

using scheme = code_page_converter::scheme;

// Keys must be written as lookup_key produces them, or they can't be matched. Several keys may
// share one row's content, so that "sjis" and "cp932" both report the name Shift_JIS.
const encoding_entry kEncodings[] = {
    {"utf8", "UTF-8", scheme::utf8, 0, false, false},
    {"utf16le", "UTF-16LE", scheme::utf16, 0, false, false},
    {"utf16be", "UTF-16BE", scheme::utf16, 0, true, false},
    {"utf16", "UTF-16", scheme::utf16, 0, true, true},
    {"utf32le", "UTF-32LE", scheme::utf32, 0, false, false},
    {"utf32be", "UTF-32BE", scheme::utf32, 0, true, false},
    {"utf32", "UTF-32", scheme::utf32, 0, true, true},
    {"usascii", "US-ASCII", scheme::ascii, 0, false, false},
    {"ascii", "US-ASCII", scheme::ascii, 0, false, false},
    {"iso88591", "ISO-8859-1", scheme::latin1, 0, false, false},
    {"latin1", "ISO-8859-1", scheme::latin1, 0, false, false},
    {"windows1252", "windows-1252", scheme::single_byte, 1252, false, false},
    {"cp1252", "windows-1252", scheme::single_byte, 1252, false, false},
    {"koi8r", "KOI8-R", scheme::single_byte, 20866, false, false},
    {"shiftjis", "Shift_JIS", scheme::double_byte, 932, false, false},
    {"sjis", "Shift_JIS", scheme::double_byte, 932, false, false},
    {"cp932", "Shift_JIS", scheme::double_byte, 932, false, false},
    {"windows31j", "Shift_JIS", scheme::double_byte, 932, false, false},
    {"eucjp", "EUC-JP", scheme::euc_jp, 20932, false, false},
    {"gb18030", "GB18030", scheme::gb18030, kCodePageGb18030, false, false},
    {"gbk", "GBK", scheme::double_byte, kCodePageGbk, false, false},
    {"cp936", "GBK", scheme::double_byte, kCodePageGbk, false, false},
    {"big5", "Big5", scheme::double_byte, 950, false, false},
    {"cp950", "Big5", scheme::double_byte, 950, false, false},
    {"euckr", "EUC-KR", scheme::double_byte, kCodePageEucKr, false, false},
};

// "Shift_JIS" becomes "shiftjis" and "ISO-8859-1" becomes "iso88591". Other punctuation stays in
// the key and so prevents a match.
std::string lookup_key(const std::string& encoding)
{
    std::string key;
    for (char c : encoding) {
        if (c != '-' && c != '_' && c != ' ') {
            // tolower is undefined for negative values, which a plain char above 0x7F can be,
            // hence the cast to unsigned char first.
            key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
    }
    return key;
}

const encoding_entry* find_encoding(const std::string& encoding)
{
    // Only a name that is empty as given means UTF-8; a name such as "-" also yields an empty key,
    // but matches no row and counts as unknown.
    const std::string key = encoding.empty() ? std::string("utf8") : lookup_key(encoding);
    for (const auto& entry : kEncodings) {
        if (key == entry.key) {
            return &entry;
        }
    }
    return nullptr;
}

std::string encode_with_code_page(unsigned codePage, const wchar_t* text, int length)
{
    // GB18030 takes neither flags nor a default character.
    const bool plain = codePage == kCodePageGb18030;
    // Without this flag the system picks look-alikes: in windows-1252, U+0101 would become a plain
    // "a" instead of the substitution byte. When GB18030 runs through GBK, codePage is 936, so the
    // flag and the default character apply there too.
    const DWORD flags = plain ? 0 : WC_NO_BEST_FIT_CHARS;
    const char substitution[] = {kSubstitutionByte, '\0'};
    const char* defaultChar = plain ? nullptr : substitution;
    // The first call only measures and the second one fills the string. An empty text or a failed
    // call gives no positive size, and the result is then an empty string.
    const int bytes = ::WideCharToMultiByte(codePage, flags, text, length, nullptr, 0, defaultChar, nullptr);
    std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        ::WideCharToMultiByte(codePage, flags, text, length, out.data(), bytes, defaultChar, nullptr);
    }
    return out;
}

// GB18030's four-byte sequence as a number: b1 0x81..0xFE, b2 and b4 digits,
// b3 0x81..0xFE.
char32_t gb18030_linear(const unsigned char* p)
{
    constexpr char32_t kDigits = 10;
    constexpr char32_t kLetters = 126;
    // Mixed-radix number with 10 digits for b2 and b4 and 126 values for b3. For 90 30 81 30 it is
    // ((15 * 10 + 0) * 126 + 0) * 10 + 0 = 189000. The caller must have checked the byte ranges,
    // since the subtractions assume them.
    return (((char32_t(p[0]) - 0x81) * kDigits + (p[1] - 0x30)) * kLetters + (char32_t(p[2]) - 0x81)) * kDigits +
           (p[3] - 0x30);
}

bool is_gb18030_digit(unsigned char b) { return b >= 0x30 && b <= 0x39; }
bool is_gb18030_byte(unsigned char b) { return b >= 0x81 && b <= 0xFE; }

// UTF-8 of a piece that holds lone surrogates, each as U+FFFD.
std::string encode_utf8_piece(const char16_t* begin, const char16_t* end)
{
    std::string out;
    for (const char16_t* p = begin; p != end;) {
        unicode::append_utf8(out, unicode::next_code_point(p, end));
    }
    return out;
}

}  // namespace

code_page_converter::code_page_converter(const std::string& encoding)
{
    const encoding_entry* entry = find_encoding(encoding);
    if (entry == nullptr) {
        throw std::invalid_argument("unknown encoding: \"" + encoding + "\"");
    }
    name_ = entry->name;
    scheme_ = entry->scheme;
    codePage_ = entry->codePage;
    bigEndian_ = entry->bigEndian;
    orderPending_ = entry->orderPending;
    // Kept apart from orderPending_, which decoding clears once the order is known.
    writesMark_ = entry->orderPending;
    if (codePage_ == 0) {
        return;
    }
    if (!::IsValidCodePage(codePage_)) {
        if (codePage_ == kCodePageGb18030) {
            codePage_ = kCodePageGbk;
            gb18030ByGbk_ = true;
        } else if (codePage_ == kCodePageEucKr) {
            codePage_ = kCodePageUnifiedHangul;
        }
    }
    CPINFOEXW info{};
    if (!::IsValidCodePage(codePage_) || !::GetCPInfoExW(codePage_, 0, &info)) {
        throw std::invalid_argument("encoding not available on this system: \"" + encoding + "\"");
    }
    // LeadByte holds pairs of first and last byte, ended by zeros: 81 9F E0 FC 00 00 marks
    // 0x81..0x9F and 0xE0..0xFC. A single-byte code page has no pairs and leaves the table all
    // false.
    for (std::size_t i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2) {
        // The counter is wider than a byte so that a range ending at 0xFF would still end the
        // loop.
        for (unsigned b = info.LeadByte[i]; b <= info.LeadByte[i + 1]; ++b) {
            leadBytes_[b] = true;
        }
    }
    defaultCharacter_ = info.UnicodeDefaultChar;
    const wchar_t wideDefault = info.UnicodeDefaultChar;
    // Encoded once here so that code_page_step can tell a real default character in the input from
    // one the system put in place of a failed mapping.
    defaultCharacterBytes_ = encode_with_code_page(codePage_, &wideDefault, 1);
}

bool code_page_converter::detect_byte_order(const unsigned char** p, const unsigned char* end, bool inputEnded)
{
    const std::size_t markLength = scheme_ == scheme::utf16 ? kUtf16Mark : kUtf32Mark;
    const auto available = static_cast<std::size_t>(end - *p);
    // Too few bytes for a mark: wait while more may come, otherwise keep the assumed big-endian
    // order and let the ordinary steps judge the remainder.
    if (available < markLength) {
        if (!inputEnded) {
            return false;
        }
        orderPending_ = false;
        return true;
    }
    // Big-endian unless the mark says otherwise; the mark itself is consumed.
    const auto next = scheme_ == scheme::utf16 ? unicode::next_utf16 : unicode::next_utf32;
    // The same bytes are read in both orders. FF FE reads as U+FFFE big-endian, which is no mark,
    // and as U+FEFF little-endian, so it selects little-endian. With neither match nothing is
    // consumed and the order stays big-endian.
    if (next(*p, end, true).value == kByteOrderMark) {
        bigEndian_ = true;
        *p += markLength;
    } else if (next(*p, end, false).value == kByteOrderMark) {
        bigEndian_ = false;
        *p += markLength;
    }
    // Settled for the life of the object: a later U+FEFF is decoded as an ordinary character.
    orderPending_ = false;
    return true;
}

step code_page_converter::code_page_step(const unsigned char* p, std::size_t length) const
{
    if (gb18030ByGbk_ && length == 4) {
        // GB18030 numbers the supplementary planes in order from 90 30 81 30.
        const unsigned char firstSupplementary[] = {0x90, 0x30, 0x81, 0x30};
        const char32_t linear = gb18030_linear(p);
        const char32_t start = gb18030_linear(firstSupplementary);
        // The first comparison guards the unsigned subtraction against wrapping. The last sequence
        // accepted is E3 32 9A 35, numbered 1237575: less 189000 that is 1048575, or 0xFFFFF,
        // giving U+10FFFF.
        const bool supplementary = linear >= start && linear - start <= unicode::kLargestCodePoint - unicode::kFirstSupplementary;
        return supplementary ? step{step_kind::character, length, unicode::kFirstSupplementary + (linear - start)}
                             : step{step_kind::invalid, length, 0};
    }
    // Two units hold one character of any plane. A sequence that maps to more makes the call fail
    // with 0 and is treated as invalid.
    wchar_t units[2] = {};
    const int n = ::MultiByteToWideChar(codePage_, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(p),
                                        static_cast<int>(length), units, 2);
    const bool isDefault = n == 1 && char32_t(units[0]) == defaultCharacter_ &&
                           defaultCharacterBytes_ != std::string(reinterpret_cast<const char*>(p), length);
    if (n > 0 && !isDefault) {
        const char16_t* begin = reinterpret_cast<const char16_t*>(units);
        const char32_t c = unicode::next_code_point(begin, begin + n);
        // The units must form exactly one code point: a surrogate pair passes, while two separate
        // characters fall through to the invalid case.
        if (begin == reinterpret_cast<const char16_t*>(units) + n) {
            return {step_kind::character, length, c};
        }
    }
    // Taken whole, because the second byte is a digit below 0x40: the count below would stop after
    // the lead and let the digits through as text.
    if (length == 4 && scheme_ == scheme::gb18030) {
        return {step_kind::invalid, length, 0};
    }
    // For Shift_JIS 81 0A only the lead is taken, so the line feed survives as the next character.
    std::size_t taken = 1;
    while (taken < length && p[taken] >= kLowestTrailByte) {
        ++taken;
    }
    return {step_kind::invalid, taken, 0};
}

step code_page_converter::next_step(const unsigned char* p, const unsigned char* end) const
{
    const unsigned char b = *p;
    switch (scheme_) {
    case scheme::utf8:
        return unicode::next_utf8(p, end);
    case scheme::utf16:
        return unicode::next_utf16(p, end, bigEndian_);
    case scheme::utf32:
        return unicode::next_utf32(p, end, bigEndian_);
    case scheme::ascii:
        return b < kFirstNonAscii ? step{step_kind::character, 1, b} : step{step_kind::invalid, 1, 0};
    case scheme::latin1:
        return {step_kind::character, 1, b};
    default:
        break;
    }
    // Answered without a system call, as ASCII bytes stand for themselves in these encodings.
    if (b < kFirstNonAscii) {
        return {step_kind::character, 1, b};
    }
    std::size_t length = 1;
    const auto available = static_cast<std::size_t>(end - p);
    if (scheme_ == scheme::euc_jp) {
        constexpr unsigned char kThreeByteLead = 0x8F;
        constexpr unsigned char kKanaLead = 0x8E;
        constexpr unsigned char kFirstDoubleLead = 0xA1;
        // Lead 0x8F announces three bytes, and 0x8E or 0xA1 and above two. Other bytes are tried
        // alone, and the system decides whether they mean anything.
        length = b == kThreeByteLead ? 3 : (b == kKanaLead || b >= kFirstDoubleLead) ? 2 : 1;
    } else if (scheme_ == scheme::gb18030) {
        if (is_gb18030_byte(b)) {
            // The second byte tells a two-byte form from a four-byte one, so the length is unknown
            // until it arrives.
            if (available < 2) {
                return {step_kind::cut, available, 0};
            }
            length = is_gb18030_digit(p[1]) ? 4 : 2;
        }
    } else if (scheme_ == scheme::double_byte) {
        length = leadBytes_[b] ? 2 : 1;
    }
    // The length reported is all that is left. At the end of the input decode therefore turns the
    // whole remnant into a single U+FFFD.
    if (available < length) {
        return {step_kind::cut, available, 0};
    }
    // For 81 30 41 42 two bytes are given up, and 41 42 are then read as "AB".
    if (length == 4 && !(is_gb18030_byte(p[2]) && is_gb18030_digit(p[3]))) {
        // Not a four-byte form after all: the lead and its digit are invalid.
        return {step_kind::invalid, 2, 0};
    }
    return code_page_step(p, length);
}

bool code_page_converter::take_fast_path(const unsigned char** in, const unsigned char* inEnd, char16_t** out,
                                         char16_t* toEnd) const
{
    // These units are wider than a byte, so byte-wise ASCII widening would misread them.
    if (scheme_ == scheme::utf16 || scheme_ == scheme::utf32) {
        return false;
    }
    const auto length = static_cast<std::size_t>(inEnd - *in);
    const auto room = static_cast<std::size_t>(toEnd - *out);
    const char* bytes = reinterpret_cast<const char*>(*in);
    const fast::progress done = scheme_ == scheme::utf8 ? fast::decode_utf8(bytes, length, *out, room)
                                                        : fast::widen_ascii(bytes, length, *out, room);
    *in += done.consumed;
    *out += done.written;
    // False means that both input and room remain, which is what next_step and the room check in
    // decode rely on.
    return *in == inEnd || *out == toEnd;
}

std::size_t code_page_converter::decode(char16_t** to, char16_t* toEnd, const char** from, const char* fromEnd,
                                        bool inputEnded)
{
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    const auto* const inEnd = reinterpret_cast<const unsigned char*>(fromEnd);
    char16_t* out = *to;
    // Output owed from the previous call goes first to keep the pair together. This happens even
    // with no new input, so a caller at the end of its input must go on calling until the progress
    // is 0.
    if (pendingUnit_ != 0 && out != toEnd) {
        *out++ = pendingUnit_;
        pendingUnit_ = 0;
    }
    // *from is left where it was, so the caller hands in the same bytes again together with more.
    if (orderPending_ && in != inEnd && !detect_byte_order(&in, inEnd, inputEnded)) {
        const auto written = static_cast<std::size_t>(out - *to);
        *to = out;
        return written;
    }
    while (in != inEnd && out != toEnd && pendingUnit_ == 0) {
        if (take_fast_path(&in, inEnd, &out, toEnd)) {
            break;
        }
        const step s = next_step(in, inEnd);
        // The cut sequence stays unconsumed; with nothing before it the progress is 0, which tells
        // the caller to supply more input.
        if (s.kind == step_kind::cut && !inputEnded) {
            break;
        }
        const char32_t c = s.kind == step_kind::character ? s.value : unicode::kReplacementCharacter;
        char16_t units[2];
        const std::size_t n = unicode::to_utf16_units(c, units);
        const auto room = static_cast<std::size_t>(toEnd - out);
        // Room is at least 1 here, so this is a pair with space for one unit. Its bytes count as
        // consumed now and must not be decoded again: a four-byte GB18030 sequence gives progress
        // 1 + 4 = 5, and the low surrogate adds 1 in the next call.
        if (room < n) {
            // Room for half a surrogate pair: the other half waits here.
            *out++ = units[0];
            pendingUnit_ = units[1];
            in += s.length;
            break;
        }
        out = std::copy(units, units + n, out);
        in += s.length;
    }
    // Units and bytes are added, so a call that only consumed a byte-order mark still reports
    // progress instead of 0.
    const auto progress = static_cast<std::size_t>(out - *to) +
                          static_cast<std::size_t>(in - reinterpret_cast<const unsigned char*>(*from));
    *to = out;
    *from = reinterpret_cast<const char*>(in);
    return progress;
}

std::string code_page_converter::encode(const char16_t* begin, const char16_t* end)
{
    std::string out;
    if (codePage_ != 0) {
        static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");
        return encode_with_code_page(codePage_, reinterpret_cast<const wchar_t*>(begin),
                                     static_cast<int>(end - begin));
    }
    // UTF-8 has no mark to write: valid runs take the vector encoder.
    if (scheme_ == scheme::utf8) {
        return fast::encode_utf8_text(begin, end, encode_utf8_piece);
    }
    // An empty text stays empty and gets no mark. The mark is written in the same byte order as
    // the units after it, so the two agree.
    if (begin != end && writesMark_) {
        if (scheme_ == scheme::utf16) {
            unicode::append_utf16(out, kByteOrderMark, bigEndian_);
        } else {
            unicode::append_utf32(out, kByteOrderMark, bigEndian_);
        }
    }
    for (const char16_t* p = begin; p != end;) {
        const char32_t c = unicode::next_code_point(p, end);
        switch (scheme_) {
        case scheme::utf16:
            unicode::append_utf16(out, c, bigEndian_);
            break;
        case scheme::utf32:
            unicode::append_utf32(out, c, bigEndian_);
            break;
        case scheme::ascii:
            // The loop goes by code point, so a surrogate pair yields one substitution byte, not
            // two. U+00E9 becomes 0x1A here, but the byte E9 in ISO-8859-1.
            out.push_back(c <= kLargestAscii ? static_cast<char>(c) : kSubstitutionByte);
            break;
        case scheme::latin1:
            out.push_back(c <= kLargestLatin1 ? static_cast<char>(c) : kSubstitutionByte);
            break;
        default:
            unicode::append_utf8(out, c);
            break;
        }
    }
    return out;
}

}  // namespace fl::i18n
