#pragma once

#include <fl/i18n/converter.hpp>

#include <string>

namespace fl::i18n {

// The text encoded with the given encoder.
std::string to_string(const std::u16string& text, const converter<char, char16_t>& encoder);

// A zero-terminated narrow text converted to UTF-16 with the default narrow
// conversion, which is UTF-8 on every machine (the process locale is not
// consulted). A null pointer gives an empty text.
//
// The conversion loses nothing: each byte of a sequence that is not valid
// UTF-8 (a stray continuation byte, a cut or overlong sequence, an encoded
// surrogate, bytes F5..FF) becomes the lone surrogate U+DC00 + byte, that is
// U+DC80..U+DCFF, and to_utf8 and the file services give those back as the
// bytes. Narrow texts are mostly names: file names read from the system and
// member names read from archives, which need not be UTF-8 (Latin-1 names
// are common). Were every bad byte to become U+FFFD, "café" and "cafè"
// would be one name, so one member would hide the other and a listed file
// could not be opened by its listed name. Valid UTF-8 never decodes to a
// lone surrogate, so it converts as before. The named stream decoders and
// encoders do not do this: they read and write text, and keep U+FFFD.
std::u16string to_ustring(const char* text);

// The reverse of to_ustring: UTF-16 to UTF-8, each lone U+DC80..U+DCFF as the
// byte it stands for and other lone surrogates as U+FFFD. For every narrow
// text t, to_utf8(to_ustring(t)) == t.
std::string to_utf8(const std::u16string& text);

}  // namespace fl::i18n
