#pragma once

#include <fl/i18n/codecvt_ustring_to_string.hpp>
#include <fl/i18n/stream_codecvt_string_to_ustring.hpp>

#include <memory>
#include <string>

namespace kestrel {

using Decoder = fl::i18n::stream_codecvt_string_to_ustring;
using Encoder = fl::i18n::codecvt_ustring_to_string;

// A decoder or encoder for the named encoding, allocated without throwing on
// exhausted memory: null then. An exception of the converter's own constructor
// (an unknown encoding) passes to the caller.
std::unique_ptr<Decoder> newDecoder(const std::string& encoding);
std::unique_ptr<Encoder> newEncoder(const std::string& encoding);

}  // namespace kestrel
