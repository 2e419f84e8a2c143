#include "icu_converter.hpp"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <unicode/ustring.h>
#include <memory>
#include <stdexcept>

namespace fl::i18n {

namespace {

constexpr char kDefaultEncoding[] = "UTF-8";
constexpr UChar kReplacementCharacter = 0xFFFD;

// ICU's own substitution writes U+001A for some single-byte code pages; every
// invalid or unmappable sequence becomes U+FFFD here, whatever the encoding.
void write_replacement_character(const void* /*context*/, UConverterToUnicodeArgs* args,
                                 const char* /*codeUnits*/, int32_t /*length*/,
                                 UConverterCallbackReason reason, UErrorCode* err)
{
    if (reason == UCNV_UNASSIGNED || reason == UCNV_ILLEGAL || reason == UCNV_IRREGULAR) {
        *err = U_ZERO_ERROR;
        ucnv_cbToUWriteUChars(args, &kReplacementCharacter, 1, 0, err);
    }
}

bool type_has_only_partial_state(UConverterType type)
{
    switch (type) {
    case UCNV_SBCS:
    case UCNV_DBCS:
    case UCNV_MBCS:
    case UCNV_LATIN_1:
    case UCNV_UTF8:
    case UCNV_CESU8:
    case UCNV_UTF16_BigEndian:
    case UCNV_UTF16_LittleEndian:
    case UCNV_UTF32_BigEndian:
    case UCNV_UTF32_LittleEndian:
    case UCNV_US_ASCII:
        return true;
    default:
        // Byte-order detection, shift states and the like live in the state too.
        return false;
    }
}

constexpr unsigned char kFirstNonAscii = 0x80;

// Widens bytes below 0x80 from *from into *to until a byte of 0x80 or more, the
// end of the input or the end of the room.
void widen_ascii(char16_t** to, char16_t* toEnd, const char** from, const char* fromEnd)
{
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    const auto* const inEnd = reinterpret_cast<const unsigned char*>(fromEnd);
    char16_t* out = *to;
#if defined(__SSE2__)
    constexpr std::size_t kBlock = sizeof(__m128i);
    const __m128i zero = _mm_setzero_si128();
    while (static_cast<std::size_t>(inEnd - in) >= kBlock && static_cast<std::size_t>(toEnd - out) >= kBlock) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        if (_mm_movemask_epi8(bytes) != 0) {
            break;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kBlock / 2), _mm_unpackhi_epi8(bytes, zero));
        in += kBlock;
        out += kBlock;
    }
#endif
    while (in != inEnd && out != toEnd && *in < kFirstNonAscii) {
        *out++ = *in++;
    }
    *to = out;
    *from = reinterpret_cast<const char*>(in);
}

void widen_latin1(char16_t** to, char16_t* toEnd, const char** from, const char* fromEnd)
{
    const auto n = std::min(static_cast<std::size_t>(toEnd - *to), static_cast<std::size_t>(fromEnd - *from));
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    for (std::size_t i = 0; i < n; ++i) {
        (*to)[i] = in[i];
    }
    *to += n;
    *from += n;
}

icu_converter::ascii_shortcut shortcut_for(UConverterType type)
{
    switch (type) {
    case UCNV_LATIN_1:
        return icu_converter::ascii_shortcut::latin1;
    case UCNV_UTF8:
        return icu_converter::ascii_shortcut::utf8;
    case UCNV_US_ASCII:
        return icu_converter::ascii_shortcut::ascii_compatible;
    default:
        return icu_converter::ascii_shortcut::none;
    }
}

constexpr unsigned char kContinuationMask = 0xC0;
constexpr unsigned char kContinuationBits = 0x80;
constexpr std::size_t kLongestUtf8Sequence = 4;

bool is_continuation(unsigned char byte) { return (byte & kContinuationMask) == kContinuationBits; }

// The number of bytes a sequence with this first byte claims; 1 for bytes that
// cannot start a longer sequence.
std::size_t claimed_length(unsigned char lead)
{
    if (lead >= 0xF0) {
        return 4;
    }
    if (lead >= 0xE0) {
        return 3;
    }
    if (lead >= 0xC0) {
        return 2;
    }
    return 1;
}

// Where the last whole sequence of [begin, end) ends: before a final sequence
// whose first byte claims more bytes than are there.
const char* complete_utf8_end(const char* begin, const char* end)
{
    const char* p = end;
    std::size_t back = 0;
    while (p != begin && back < kLongestUtf8Sequence) {
        --p;
        ++back;
        const auto byte = static_cast<unsigned char>(*p);
        if (!is_continuation(byte)) {
            return claimed_length(byte) > back ? p : end;
        }
    }
    return end;
}

struct converter_closer {
    void operator()(UConverter* cnv) const { ucnv_close(cnv); }
};

}  // namespace

icu_converter::icu_converter(const std::string& encoding)
{
    const char* name = encoding.empty() ? kDefaultEncoding : encoding.c_str();
    UErrorCode err = U_ZERO_ERROR;
    cnv_ = ucnv_open(name, &err);
    if (U_FAILURE(err) || cnv_ == nullptr) {
        if (cnv_ != nullptr) {
            ucnv_close(cnv_);
        }
        throw std::invalid_argument("unknown encoding: \"" + encoding + "\"");
    }
    err = U_ZERO_ERROR;
    ucnv_setToUCallBack(cnv_, write_replacement_character, nullptr, nullptr, nullptr, &err);
    onlyPartialState_ = type_has_only_partial_state(ucnv_getType(cnv_));
    shortcut_ = shortcut_for(ucnv_getType(cnv_));
}

icu_converter::~icu_converter() { ucnv_close(cnv_); }

const char* icu_converter::name() const
{
    UErrorCode err = U_ZERO_ERROR;
    return ucnv_getName(cnv_, &err);
}

bool icu_converter::to_unicode(UConverter* cnv, char16_t** to, char16_t* toEnd, const char** from,
                               const char* fromEnd, bool flush)
{
    UErrorCode err = U_ZERO_ERROR;
    UChar* target = reinterpret_cast<UChar*>(*to);
    ucnv_toUnicode(cnv, &target, reinterpret_cast<UChar*>(toEnd), from, fromEnd, nullptr, flush, &err);
    *to = reinterpret_cast<char16_t*>(target);
    icuHoldsOutput_ = err == U_BUFFER_OVERFLOW_ERROR;
    return !icuHoldsOutput_ && U_SUCCESS(err);
}

std::size_t icu_converter::pending_bytes() const
{
    UErrorCode err = U_ZERO_ERROR;
    const int32_t pending = ucnv_toUCountPending(cnv_, &err);
    return U_SUCCESS(err) && pending > 0 ? static_cast<std::size_t>(pending) : 0;
}

// ICU absorbs the first bytes of a cut sequence into its state. The contract asks
// for them to stay with the caller, so they are given back: for converters whose
// state holds nothing else the state is simply reset; for the others (byte-order
// detection, shift states) the step is redone from a copy of the state taken
// before it, on the input less the cut bytes.
void icu_converter::decode_with_icu(char16_t** to, char16_t* toEnd, const char** from, const char* fromEnd,
                                    bool inputEnded)
{
    char16_t* const toStart = *to;
    const char* const fromStart = *from;
    std::unique_ptr<UConverter, converter_closer> before;
    if (!inputEnded && !onlyPartialState_) {
        UErrorCode err = U_ZERO_ERROR;
        before.reset(ucnv_clone(cnv_, &err));
        if (U_FAILURE(err)) {
            before.reset();
        }
    }
    const bool complete = to_unicode(cnv_, to, toEnd, from, fromEnd, inputEnded);
    const std::size_t pending = (!inputEnded && complete && *from == fromEnd) ? pending_bytes() : 0;
    if (pending > 0 && pending <= static_cast<std::size_t>(fromEnd - fromStart)) {
        if (onlyPartialState_) {
            ucnv_resetToUnicode(cnv_);
            *from -= pending;
        } else if (before) {
            ucnv_close(cnv_);
            cnv_ = before.release();
            *to = toStart;
            *from = fromStart;
            to_unicode(cnv_, to, toEnd, from, fromEnd - pending, false);
        }
    }
}

// Between ASCII runs, ICU gets each run of bytes of 0x80 or more together with
// the ASCII byte after it: that byte ends any sequence, valid or cut, so ICU
// holds nothing afterwards and the next run can be widened directly again.
void icu_converter::decode_ascii_compatible(char16_t** to, char16_t* toEnd, const char** from,
                                            const char* fromEnd, bool inputEnded)
{
    for (;;) {
        widen_ascii(to, toEnd, from, fromEnd);
        if (*from == fromEnd || *to == toEnd) {
            return;
        }
        const char* segmentEnd = *from;
        while (segmentEnd != fromEnd && static_cast<unsigned char>(*segmentEnd) >= kFirstNonAscii) {
            ++segmentEnd;
        }
        if (segmentEnd == fromEnd) {
            decode_with_icu(to, toEnd, from, fromEnd, inputEnded);
            return;
        }
        ++segmentEnd;
        if (!to_unicode(cnv_, to, toEnd, from, segmentEnd, false) || *from != segmentEnd) {
            return;
        }
    }
}

// Where a piece of at most `bytes` bytes from begin may end without splitting
// a sequence: at the first byte of the sequence the cut falls into (a longer
// run of continuation bytes holds stray ones and may be cut anywhere); when
// that leaves nothing, after the first sequence, so that progress stays
// possible whenever its units fit.
const char* utf8_cut(const char* begin, const char* end, std::size_t bytes)
{
    const char* const cut = begin + bytes;
    if (cut >= end) {
        return end;
    }
    const char* lead = cut;
    for (std::size_t back = 0; back < kLongestUtf8Sequence - 1 && is_continuation(static_cast<unsigned char>(*lead));
         ++back) {
        if (lead == begin) {
            break;
        }
        --lead;
    }
    const char* pieceEnd = is_continuation(static_cast<unsigned char>(*lead)) ? cut : lead;
    if (pieceEnd == begin) {
        const auto available = static_cast<std::size_t>(end - begin);
        pieceEnd = begin + std::min(claimed_length(static_cast<unsigned char>(*begin)), available);
    }
    return pieceEnd;
}

void icu_converter::decode_utf8(char16_t** to, char16_t* toEnd, const char** from, const char* fromEnd,
                                bool inputEnded)
{
    // A UTF-8 byte never makes more than one UTF-16 unit, so a piece no longer
    // than the room fits.
    const auto room = static_cast<std::size_t>(toEnd - *to);
    const char* pieceEnd = utf8_cut(*from, fromEnd, room);
    if (pieceEnd == fromEnd && !inputEnded) {
        pieceEnd = complete_utf8_end(*from, fromEnd);
    }
    if (pieceEnd == *from) {
        return;
    }
    int32_t written = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(*to), static_cast<int32_t>(room), &written, *from,
                         static_cast<int32_t>(pieceEnd - *from), kReplacementCharacter, nullptr, &err);
    if (U_FAILURE(err)) {
        // Room for less than the first character (one unit for a surrogate
        // pair): the converter can write part of it and keep the rest.
        decode_with_icu(to, toEnd, from, fromEnd, inputEnded);
        return;
    }
    *to += written;
    *from = pieceEnd;
}

std::size_t icu_converter::decode(char16_t** to, char16_t* toEnd, const char** from, const char* fromEnd,
                                  bool inputEnded)
{
    char16_t* const toStart = *to;
    const char* const fromStart = *from;
    if (shortcut_ == ascii_shortcut::none || icuHoldsOutput_ || pending_bytes() != 0) {
        decode_with_icu(to, toEnd, from, fromEnd, inputEnded);
    } else if (shortcut_ == ascii_shortcut::latin1) {
        widen_latin1(to, toEnd, from, fromEnd);
    } else if (shortcut_ == ascii_shortcut::utf8) {
        decode_utf8(to, toEnd, from, fromEnd, inputEnded);
    } else {
        decode_ascii_compatible(to, toEnd, from, fromEnd, inputEnded);
    }
    return static_cast<std::size_t>(*to - toStart) + static_cast<std::size_t>(*from - fromStart);
}

std::string icu_converter::encode(const char16_t* begin, const char16_t* end)
{
    std::string out;
    if (begin == end) {
        return out;
    }
    const std::size_t units = static_cast<std::size_t>(end - begin);
    // Room for the worst case, plus a byte-order mark.
    out.resize(units * static_cast<std::size_t>(ucnv_getMaxCharSize(cnv_)) + 8);
    ucnv_resetFromUnicode(cnv_);
    const UChar* source = reinterpret_cast<const UChar*>(begin);
    std::size_t done = 0;
    for (;;) {
        char* target = out.data() + done;
        UErrorCode err = U_ZERO_ERROR;
        ucnv_fromUnicode(cnv_, &target, out.data() + out.size(), &source, reinterpret_cast<const UChar*>(end),
                         nullptr, true, &err);
        done = static_cast<std::size_t>(target - out.data());
        if (err != U_BUFFER_OVERFLOW_ERROR) {
            break;
        }
        // A substitution longer than the estimate: more room, and on.
        out.resize(out.size() * 2);
    }
    out.resize(done);
    ucnv_resetFromUnicode(cnv_);
    return out;
}

}  // namespace fl::i18n
