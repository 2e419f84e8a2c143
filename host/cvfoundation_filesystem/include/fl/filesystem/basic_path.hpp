#pragma once

#include <fl/filesystem/detail/path_forms.hpp>
#include <fl/filesystem/detail/path_traits.hpp>

#include <string>
#include <utility>

namespace fl::filesystem {

// A path: its text, kept in native form, and a flag that the path forms carry
// along. A default path has empty text and the flag set.
template <class NativeChar, class TextChar, class Traits>
class basic_path {
public:
    using string_type = typename Traits::string_type;

    basic_path() = default;

    // A non-empty text is stored in native form; an empty text gives an empty path.
    basic_path(const string_type& text, bool flag) : flag_(flag) { assign(text); }
    basic_path(string_type&& text, bool flag) : flag_(flag)
    {
        if (!text.empty()) {
            text_ = detail::make_native_form(std::move(text), flag_);
        }
    }
    explicit basic_path(const string_type& text) : basic_path(text, true) {}

    // Replaces the text, keeping this path's own flag.
    basic_path& operator=(const string_type& text)
    {
        assign(text);
        return *this;
    }

    // Appends one component with the platform's separator; an empty component changes nothing.
    basic_path& append(const string_type& component)
    {
        if (!component.empty()) {
            detail::concatenate_pathname(text_, component, flag_);
        }
        return *this;
    }
    basic_path& operator/=(const string_type& component) { return append(component); }

    const string_type& string() const& noexcept { return text_; }
    // The text of a path that is used up, without a copy.
    string_type string() && noexcept { return std::move(text_); }
    bool flag() const noexcept { return flag_; }
    bool empty() const noexcept { return text_.empty(); }

    friend bool operator==(const basic_path& a, const basic_path& b)
    {
        return a.flag_ == b.flag_ && a.text_ == b.text_;
    }
    friend bool operator!=(const basic_path& a, const basic_path& b) { return !(a == b); }

private:
    void assign(const string_type& text)
    {
        if (text.empty()) {
            text_.clear();
        } else {
            text_ = detail::make_native_form(text, flag_);
        }
    }

    string_type text_;
    bool flag_ = true;
};

// The path type every part of the system passes around.
using upath = basic_path<wchar_t, char16_t, detail::path_traits<wchar_t, char16_t>>;

}  // namespace fl::filesystem
