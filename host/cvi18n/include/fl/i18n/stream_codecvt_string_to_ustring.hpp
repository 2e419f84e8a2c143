#pragma once

#include <fl/i18n/detail/converter_backend.hpp>
#include <fl/i18n/stream_converter.hpp>

#include <memory>
#include <string>

namespace fl::i18n {

// Decoder from a named external encoding to UTF-16.
//
// - Names are those the ICU converters accept (UTF-8, ISO-8859-1, windows-1252,
//   Shift_JIS, UTF-16LE, UTF-16BE, UTF-16, UTF-32, ...). On Windows the system's
//   code pages convert instead: code_page_converter.hpp lists the names there
//   and the results that differ from ICU's, with the reasons. The empty name is
//   UTF-8, whatever the process locale says. An unknown name raises
//   std::invalid_argument naming the encoding.
// - Each invalid or unmappable byte sequence becomes one U+FFFD; decoding goes on.
// - UTF-16 and UTF-32, which name no byte order, detect and consume a byte-order
//   mark (big-endian without one); every other encoding passes a byte-order
//   mark through as U+FEFF.
// - A sequence cut by the end of the input is kept unconsumed while the input
//   has not ended, and becomes U+FFFD once it has.
class stream_codecvt_string_to_ustring : public stream_converter<char16_t, char> {
public:
    stream_codecvt_string_to_ustring(const std::string& encoding, bool flag);
    ~stream_codecvt_string_to_ustring() override;

    std::size_t convert(char16_t** to, char16_t* toEnd, const char** from, const char* fromEnd,
                        bool inputEnded) const override;

    // The canonical name of the encoding in use.
    const char* encoding() const;

private:
    std::unique_ptr<converter_backend> impl_;
};

}  // namespace fl::i18n
