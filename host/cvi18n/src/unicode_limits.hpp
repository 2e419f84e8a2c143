#pragma once

// The code-point and UTF-16 facts every converter of this library works
// with, declared once.
namespace fl::i18n::unicode {

constexpr char32_t kLargestCodePoint = 0x10FFFF;
constexpr char32_t kFirstSupplementary = 0x10000;
constexpr char16_t kHighSurrogateFirst = 0xD800;
constexpr char16_t kLowSurrogateFirst = 0xDC00;
constexpr char16_t kSurrogateLast = 0xDFFF;
// Each half of a surrogate pair carries ten bits of the code point less
// kFirstSupplementary.
constexpr unsigned kSurrogatePayloadBits = 10;
constexpr char32_t kSurrogatePayloadMask = 0x3FF;

}  // namespace fl::i18n::unicode
