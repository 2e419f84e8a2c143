#pragma once

#include <string>

namespace kestrel {

// A UTF-16 text: decoded text, string-stream contents, lines, member names and
// path texts are all of this type.
using ustring = std::u16string;

}  // namespace kestrel
