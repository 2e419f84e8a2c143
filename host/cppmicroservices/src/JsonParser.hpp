#pragma once

#include <cppmicroservices/Any.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace cppmicroservices::loader {

// Reads a manifest: one strict JSON value (RFC 8259), optionally surrounded
// by white space, into typed values as the framework hands them out: objects
// become AnyMap, arrays AnyVector, strings std::string, true and false bool,
// integers int, other numbers double, null an empty Any. The grammar is
// checked by the JSON library; on top of it this reader refuses
// - a key that appears twice in one object, since a manifest that says two
//   things says nothing;
// - a number the typed value cannot hold: an integer outside int, or a
//   number beyond the largest finite double (the framework would drop the
//   first silently);
// - nesting deeper than kMaxDepth and more than kMaxValues values, so that a
//   manifest of a megabyte cannot make the loader hold many times that.
// Numbers are read the same whatever the process locale is.
class JsonParser {
public:
    // Manifests are a few levels deep; the typed values are released
    // recursively, one level per frame.
    static constexpr int kMaxDepth = 64;

    // A manifest holds about a hundred values; this leaves room for large
    // ones and bounds the memory a hostile one can ask for to a few MiB.
    static constexpr std::size_t kMaxValues = std::size_t{1} << 16;

    // Parses text into value. On failure returns false and sets error to a
    // message that names the fault (with its byte offset for a syntax
    // error); value is then left empty.
    static bool parse(std::string_view text, Any& value, std::string& error);

    JsonParser() = delete;
};

}  // namespace cppmicroservices::loader
