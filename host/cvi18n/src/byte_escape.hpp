#pragma once

#include <cstdint>

// How the default narrow conversion keeps bytes that are not UTF-8: each one
// stands as a lone low surrogate, U+DC00 plus the byte (bytes 0x80..0xFF only
// ever need it, giving U+DC80..U+DCFF), and turns back into that byte on the
// way out. No valid UTF-8 decodes to a lone surrogate, so the two never mix up.
namespace fl::i18n::escape {

constexpr char32_t kFirst = 0xDC80;
constexpr char32_t kLast = 0xDCFF;
constexpr char32_t kBase = 0xDC00;

inline char16_t of_byte(unsigned char byte) { return static_cast<char16_t>(kBase + byte); }

inline bool holds_byte(char32_t unit) { return unit >= kFirst && unit <= kLast; }

// The byte a unit holds; only for units holds_byte accepts.
inline char byte_of(char32_t unit) { return static_cast<char>(static_cast<std::uint8_t>(unit - kBase)); }

}  // namespace fl::i18n::escape
