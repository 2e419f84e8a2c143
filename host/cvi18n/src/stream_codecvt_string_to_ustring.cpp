/*
 * Decodes bytes of a named encoding into UTF-16 by passing each call on to one converter_backend,
 * whose Windows or ICU form is chosen when compiling.
 */
#include <fl/i18n/stream_codecvt_string_to_ustring.hpp>

#if defined(_WIN32)
#include "code_page_converter.hpp"
#else
#include "icu_converter.hpp"
#endif

namespace fl::i18n {

stream_codecvt_string_to_ustring::stream_codecvt_string_to_ustring(const std::string& encoding, bool /*flag*/)
    : impl_(std::make_unique<converter_backend>(encoding))
{
}

// Defined here because destroying impl_ needs converter_backend to be a complete type.
stream_codecvt_string_to_ustring::~stream_codecvt_string_to_ustring() = default;

std::size_t stream_codecvt_string_to_ustring::convert(char16_t** to, char16_t* toEnd, const char** from,
                                                      const char* fromEnd, bool inputEnded) const
{
    return impl_->decode(to, toEnd, from, fromEnd, inputEnded);
}

const char* stream_codecvt_string_to_ustring::encoding() const { return impl_->name(); }

}  // namespace fl::i18n
