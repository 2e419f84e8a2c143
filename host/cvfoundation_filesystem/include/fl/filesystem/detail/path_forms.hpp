#pragma once

#include <string>

namespace fl::filesystem::detail {

// The native form of a path text on this platform. On Linux it is the text as
// given; on Windows every forward slash becomes a backslash, and nothing else
// changes (drive letters and UNC prefixes pass through). The flag is accepted
// and carried along by callers, it selects nothing.
std::u16string make_native_form(const std::u16string& text, bool flag);
// The same for a text that may be used up, without copying it.
std::u16string make_native_form(std::u16string&& text, bool flag);

// The generic form: every backslash becomes a forward slash, nothing else
// changes (no collapsing of repeated separators, no case folding).
std::u16string make_generic_form(const std::u16string& text);
// The same for a text that may be used up, converted in place.
std::u16string make_generic_form(std::u16string&& text);

// The text after the last dot of the final component, without the dot.
// Empty when the final component has no dot, or when its only dot is its first
// character (".gz"). Components are separated by '/' or '\'.
std::u16string extract_extension(const std::u16string& text);

// Appends component to text, with exactly one separator between them: a forward
// slash on Linux, a backslash on Windows (none when text is empty or already
// ends with either separator). Returns text.
std::u16string& concatenate_pathname(std::u16string& text, const std::u16string& component, bool flag);

// Raised when an iterator at its end is read.
[[noreturn]] void throw_invalid_operation_exception();

}  // namespace fl::filesystem::detail
