#pragma once

#include <kestrel/platform/converter_types.hpp>

#include <memory>
#include <string>

namespace kestrel {

// A decoder or encoder for the named encoding, allocated without throwing on
// exhausted memory: null then. An exception of the converter's own constructor
// (an unknown encoding) passes to the caller.
std::unique_ptr<Decoder> newDecoder(const std::string& encoding);
std::unique_ptr<Encoder> newEncoder(const std::string& encoding);

}  // namespace kestrel
