/*
 * Path text helpers that turn separators into the native or the generic form, pick out an
 * extension and join components. They work on the UTF-16 text alone and never ask the file system.
 * The native separator is chosen at compile time, and both make_native_form and
 * concatenate_pathname follow it.
 */
#include <fl/filesystem/detail/path_forms.hpp>
#include <fl/filesystem/invalid_operation_exception.hpp>

#include <algorithm>
#include <utility>

namespace fl::filesystem::detail {

namespace {

constexpr char16_t kSlash = u'/';
constexpr char16_t kBackslash = u'\\';
constexpr char16_t kDot = u'.';

bool is_separator(char16_t c) { return c == kSlash || c == kBackslash; }

}  // namespace

#if defined(_WIN32)
// Windows takes either separator, and its own form has backslashes; drive
// letters and UNC prefixes ("\\server\share") are left as they are.
constexpr char16_t kNativeSeparator = kBackslash;

std::u16string make_native_form(std::u16string&& text, bool /*flag*/)
{
    std::replace(text.begin(), text.end(), kSlash, kBackslash);
    return std::move(text);
}

std::u16string make_native_form(const std::u16string& text, bool flag)
{
    // The copy made here selects the overload that converts in place, so the caller's text stays
    // untouched.
    return make_native_form(std::u16string(text), flag);
}
#else
// On Linux a backslash is an ordinary character of a name.
constexpr char16_t kNativeSeparator = kSlash;

std::u16string make_native_form(const std::u16string& text, bool /*flag*/) { return text; }

std::u16string make_native_form(std::u16string&& text, bool /*flag*/) { return std::move(text); }
#endif

std::u16string make_generic_form(const std::u16string& text) { return make_generic_form(std::u16string(text)); }

std::u16string make_generic_form(std::u16string&& text)
{
    std::replace(text.begin(), text.end(), kBackslash, kSlash);
    return std::move(text);
}

std::u16string extract_extension(const std::u16string& text)
{
    const auto lastSeparator = std::find_if(text.rbegin(), text.rend(), is_separator);
    // Index of the final component's first character, or 0 when the text has no separator.
    const std::size_t componentStart = static_cast<std::size_t>(text.rend() - lastSeparator);
    const std::size_t dot = text.rfind(kDot);
    // A dot at componentStart is the component's first character, and one before it belongs to a
    // folder: "a.b/c" has its dot at 1 and its component at 4, so the result is empty.
    // "x/a.tar.gz" has its last dot at 7 and gives "gz".
    if (dot == std::u16string::npos || dot <= componentStart) {
        return {};
    }
    return text.substr(dot + 1);
}

std::u16string& concatenate_pathname(std::u16string& text, const std::u16string& component, bool /*flag*/)
{
    // An empty component would still gain a separator here; basic_path::append filters those out
    // beforehand.
    if (!text.empty() && !is_separator(text.back())) {
        text.push_back(kNativeSeparator);
    }
    text += component;
    return text;
}

void throw_invalid_operation_exception()
{
    throw invalid_operation_exception("invalid operation: the iterator is at its end");
}

}  // namespace fl::filesystem::detail
