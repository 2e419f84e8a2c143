#include "icu_converter.hpp"

#include "utf16_fast.hpp"
#include "utf8_fast.hpp"

#include <unicode/ustring.h>

#include <algorithm>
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

// The longest piece of UTF-8 handed to ICU's string conversion after the fast
// path stopped: an invalid or cut sequence is at most 4 bytes, and the fast
// path takes over again after it.
constexpr std::size_t kIcuPieceBytes = 16;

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
        const fast::progress widened =
            fast::widen_ascii(*from, static_cast<std::size_t>(fromEnd - *from), *to, static_cast<std::size_t>(toEnd - *to));
        *from += widened.consumed;
        *to += widened.written;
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

// The fast path decodes every valid character; each time it stops before an
// invalid or cut sequence, a short piece from there goes through ICU's string
// conversion, which decides how the sequence is replaced, and the fast path
// goes on after it. Pieces end before a first byte, where no sequence can
// span, so the result is the same as ICU's on the whole text.
void icu_converter::decode_utf8(char16_t** to, char16_t* toEnd, const char** from, const char* fromEnd,
                                bool inputEnded)
{
    for (;;) {
        const fast::progress done = fast::decode_utf8(*from, static_cast<std::size_t>(fromEnd - *from), *to,
                                                      static_cast<std::size_t>(toEnd - *to));
        *from += done.consumed;
        *to += done.written;
        if (*from == fromEnd || *to == toEnd || !decode_utf8_piece(to, toEnd, from, fromEnd, inputEnded)) {
            return;
        }
    }
}

bool icu_converter::decode_utf8_piece(char16_t** to, char16_t* toEnd, const char** from, const char* fromEnd,
                                      bool inputEnded)
{
    // A UTF-8 byte never makes more than one UTF-16 unit, so a piece no longer
    // than the room fits.
    const auto room = static_cast<std::size_t>(toEnd - *to);
    const char* pieceEnd = fast::utf8_piece_end(*from, fromEnd, std::min(room, kIcuPieceBytes));
    if (pieceEnd == fromEnd && !inputEnded) {
        pieceEnd = fast::complete_utf8_end(*from, fromEnd);
    }
    if (pieceEnd == *from) {
        return false;
    }
    int32_t written = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(*to), static_cast<int32_t>(room), &written, *from,
                         static_cast<int32_t>(pieceEnd - *from), kReplacementCharacter, nullptr, &err);
    if (U_FAILURE(err)) {
        // Room for less than the first character (one unit for a surrogate
        // pair): the converter can write part of it and keep the rest.
        decode_with_icu(to, toEnd, from, fromEnd, inputEnded);
        return false;
    }
    *to += written;
    *from = pieceEnd;
    return true;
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
    if (shortcut_ == ascii_shortcut::utf8) {
        return fast::encode_utf8_text(begin, end, [this](const char16_t* pieceBegin, const char16_t* pieceEnd) {
            return encode_with_icu(pieceBegin, pieceEnd);
        });
    }
    return encode_with_icu(begin, end);
}

std::string icu_converter::encode_with_icu(const char16_t* begin, const char16_t* end)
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
