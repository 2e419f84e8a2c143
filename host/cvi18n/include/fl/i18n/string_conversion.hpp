#pragma once

#include <fl/i18n/converter.hpp>

#include <string>

namespace fl::i18n {

// The text encoded with the given encoder.
std::string to_string(const std::u16string& text, const converter<char, char16_t>& encoder);

// A zero-terminated narrow text converted to UTF-16 with the default narrow
// conversion, which is UTF-8 on every machine (the process locale is not
// consulted). Invalid bytes become U+FFFD. A null pointer gives an empty text.
std::u16string to_ustring(const char* text);

// The reverse of to_ustring: UTF-16 to UTF-8, lone surrogates becoming U+FFFD.
std::string to_utf8(const std::u16string& text);

}  // namespace fl::i18n
