#pragma once

#include <fl/i18n/detail/converter_backend.hpp>
#include <fl/i18n/converter.hpp>

#include <memory>
#include <string>

namespace fl::i18n {

// Encoder from UTF-16 to a named external encoding. Names as for the decoder.
// A character the encoding cannot represent, and a lone surrogate, become the
// encoding's substitution character. Each call encodes one complete text; the
// encodings that write a byte-order mark (UTF-16, UTF-32) write it at the start
// of every text.
class codecvt_ustring_to_string : public converter<char, char16_t> {
public:
    codecvt_ustring_to_string(const std::string& encoding, bool flag);
    ~codecvt_ustring_to_string() override;

    std::string convert(const char16_t* begin, const char16_t* end) const override;

    const char* encoding() const;

private:
    std::unique_ptr<converter_backend> impl_;
};

}  // namespace fl::i18n
