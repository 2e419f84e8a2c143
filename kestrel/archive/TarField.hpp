#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel::tar {

// Result of a size parser for a field it refuses.
constexpr std::int64_t kRejectedSize = -1;

// The most octal digits whose value always fits below 2^63.
constexpr std::size_t kMaxOctalDigits = 21;

// Reads an octal number from at most budget bytes of field, budget being at
// most kMaxOctalDigits: leading ASCII white space is skipped; the digits end
// at the budget or at a NUL or white space byte. Gives kRejectedSize for a
// field that is blank over the whole budget or whose digits are followed by
// any other byte. The value is accumulated in 64 bits, so every field within
// the budget is exact; the caller decides what a value too large for a
// member means.
std::int64_t ParseOctal(const char* field, std::size_t budget);

// Reads a GNU base-256 number: the high bit of the first byte is the marker,
// the rest of the field is a big-endian two's-complement number. Gives
// kRejectedSize for a negative value or one that needs more than 63 bits.
std::int64_t ParseBase256(const char* field, std::size_t width);

// Reads a size field of the given width: base-256 when the first byte has its
// high bit set, otherwise octal from the first width - 1 bytes (at most
// kMaxOctalDigits of them).
std::int64_t ParseSizeField(const char* field, std::size_t width);

// Number of bytes of field before its first NUL, at most width.
std::size_t FieldLength(const char* field, std::size_t width);

// Reads a pax decimal number: one or more ASCII digits and nothing else.
// Gives kRejectedSize for any other text or a value beyond 63 bits.
std::int64_t ParseDecimal(const char* text, std::size_t length);

}  // namespace kestrel::tar
