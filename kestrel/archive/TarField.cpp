/*
 * Turns the fixed-width number fields of a header and the decimal text of extended records into
 * non-negative 64-bit values. The size reader picks octal or base-256 from the high bit of the
 * first byte. The parsers share one refusal value, which no accepted number can equal because
 * results are never negative.
 */
#include <kestrel/archive/TarField.hpp>

#include <cstring>
#include <limits>

namespace kestrel::tar {

namespace {

constexpr unsigned kOctalBase = 8;
constexpr unsigned kDecimalBase = 10;
constexpr unsigned char kBase256Marker = 0x80;
constexpr unsigned char kBase256SignBit = 0x40;
constexpr unsigned kBitsPerByte = 8;
constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

// C isspace in the "C" locale, without its locale dependence and undefined
// behaviour for negative chars: bytes of 0x80 or more are never space.
bool IsAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::int64_t ParseOctal(const char* field, std::size_t budget)
{
    std::size_t at = 0;
    while (at < budget && IsAsciiSpace(field[at])) {
        ++at;
    }
    if (at == budget) {
        return kRejectedSize;
    }
    // A field that starts with NUL has no digits and yields 0, not a refusal.
    std::int64_t value = 0;
    while (at < budget && IsOctalDigit(field[at])) {
        value = value * kOctalBase + (field[at] - '0');
        ++at;
    }
    if (at == budget || field[at] == '\0' || IsAsciiSpace(field[at])) {
        return value;
    }
    return kRejectedSize;
}

std::int64_t ParseBase256(const char* field, std::size_t width)
{
    const auto first = static_cast<unsigned char>(field[0]);
    // With the marker set aside, this is the top bit of the two's-complement number, so a set bit
    // means a negative value.
    if ((first & kBase256SignBit) != 0) {
        return kRejectedSize;
    }
    std::uint64_t value = first & static_cast<unsigned char>(~kBase256Marker);
    for (std::size_t at = 1; at < width; ++at) {
        // Tested before the shift: a value of 2^55 or more would need over 63 bits after it.
        if (value > (static_cast<std::uint64_t>(kLargest) >> kBitsPerByte)) {
            return kRejectedSize;
        }
        value = (value << kBitsPerByte) | static_cast<unsigned char>(field[at]);
    }
    return static_cast<std::int64_t>(value);
}

std::int64_t ParseSizeField(const char* field, std::size_t width)
{
    if ((static_cast<unsigned char>(field[0]) & kBase256Marker) != 0) {
        return ParseBase256(field, width);
    }
    // The last byte is left to the terminator, so a 12-byte field gives at most 11 digits; width
    // must be at least 1.
    return ParseOctal(field, width - 1);
}

std::size_t FieldLength(const char* field, std::size_t width)
{
    const void* nul = std::memchr(field, '\0', width);
    return nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : width;
}

std::int64_t ParseDecimal(const char* text, std::size_t length)
{
    if (length == 0) {
        return kRejectedSize;
    }
    std::int64_t value = 0;
    for (std::size_t at = 0; at < length; ++at) {
        if (!IsDecimalDigit(text[at])) {
            return kRejectedSize;
        }
        const int digit = text[at] - '0';
        // Tested before multiplying, so the signed arithmetic cannot overflow: after
        // 922337203685477580, a digit of 7 is accepted and 8 is refused.
        if (value > (kLargest - digit) / kDecimalBase) {
            return kRejectedSize;
        }
        value = value * kDecimalBase + digit;
    }
    return value;
}

}  // namespace kestrel::tar
