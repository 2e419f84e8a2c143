#pragma once

#include <fl/i18n/codecvt_ustring_to_string.hpp>
#include <fl/i18n/stream_codecvt_string_to_ustring.hpp>

namespace kestrel {

// The converters a stream owns: bytes of its encoding into UTF-16 and back.
using Decoder = fl::i18n::stream_codecvt_string_to_ustring;
using Encoder = fl::i18n::codecvt_ustring_to_string;

}  // namespace kestrel
