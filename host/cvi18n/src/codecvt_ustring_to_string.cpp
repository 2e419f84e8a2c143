/*
 * Encodes UTF-16 text through a backend picked at compile time: code pages on Windows, ICU
 * elsewhere. The constructor opens the converter, so an unknown encoding raises there and not in
 * convert.
 */
#include <fl/i18n/codecvt_ustring_to_string.hpp>

#if defined(_WIN32)
#include "code_page_converter.hpp"
#else
#include "icu_converter.hpp"
#endif

namespace fl::i18n {

codecvt_ustring_to_string::codecvt_ustring_to_string(const std::string& encoding, bool /*flag*/)
    : impl_(std::make_unique<converter_backend>(encoding))
{
}

codecvt_ustring_to_string::~codecvt_ustring_to_string() = default;

std::string codecvt_ustring_to_string::convert(const char16_t* begin, const char16_t* end) const
{
    return impl_->encode(begin, end);
}

const char* codecvt_ustring_to_string::encoding() const { return impl_->name(); }

}  // namespace fl::i18n
