#pragma once

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <cstddef>
#include <string>

namespace fl::i18n {

// One open ICU converter, owned. Construction raises std::invalid_argument when
// ICU does not know the encoding; the empty name is UTF-8.
class icu_converter {
public:
    explicit icu_converter(const std::string& encoding);
    ~icu_converter();
    icu_converter(const icu_converter&) = delete;
    icu_converter& operator=(const icu_converter&) = delete;

    // Streaming decode with the stream_converter contract (see its header).
    std::size_t decode(char16_t** to, char16_t* toEnd, const char** from, const char* fromEnd,
                       bool inputEnded);

    // Encodes one complete text; UTF-8 goes through the fast path but for the
    // pieces that hold lone surrogates, so the result is ICU's either way.
    std::string encode(const char16_t* begin, const char16_t* end);

    const char* name() const;

    // How far bytes below 0x80 can be widened without asking ICU.
    enum class ascii_shortcut { none, ascii_compatible, latin1, utf8 };

private:
    // encode through ICU's converter alone.
    std::string encode_with_icu(const char16_t* begin, const char16_t* end);
    // The ICU path of decode, with the same contract.
    void decode_with_icu(char16_t** to, char16_t* toEnd, const char** from, const char* fromEnd,
                         bool inputEnded);
    // ASCII runs widened directly, the rest through ICU; for encodings in which
    // a byte below 0x80 is always the character of that value and never part of
    // a longer sequence.
    void decode_ascii_compatible(char16_t** to, char16_t* toEnd, const char** from, const char* fromEnd,
                                 bool inputEnded);
    // UTF-8: valid text through the fast path, the rest through ICU's
    // whole-string UTF-8 conversion, which is much faster than a converter
    // step; a sequence cut by the end of the input is left unconsumed unless
    // the input has ended.
    void decode_utf8(char16_t** to, char16_t* toEnd, const char** from, const char* fromEnd, bool inputEnded);
    // One short piece from *from through ICU's string conversion; false when
    // it made no progress or left ICU's converter holding state, so that
    // decoding must stop for this call.
    bool decode_utf8_piece(char16_t** to, char16_t* toEnd, const char** from, const char* fromEnd,
                           bool inputEnded);
    // Runs one ICU toUnicode step; returns false on an error other than a full output area.
    bool to_unicode(UConverter* cnv, char16_t** to, char16_t* toEnd, const char** from,
                    const char* fromEnd, bool flush);
    // Bytes ICU holds of an incomplete sequence; 0 when none.
    std::size_t pending_bytes() const;

    UConverter* cnv_ = nullptr;
    // Resetting the decoder loses nothing but an incomplete sequence.
    bool onlyPartialState_ = true;
    ascii_shortcut shortcut_ = ascii_shortcut::none;
    // ICU ran out of room and keeps converted units of its own, which must come
    // out before anything widened directly.
    bool icuHoldsOutput_ = false;
};

}  // namespace fl::i18n
