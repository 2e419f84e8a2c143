#include <kestrel/archive/ArchiveKeys.hpp>
#include <kestrel/platform/path.hpp>

#include <fl/filesystem/detail/path_forms.hpp>
#include <fl/i18n/string_conversion.hpp>

#include <algorithm>

namespace kestrel::tar {

namespace {

constexpr bool kPathFlag = true;
constexpr char16_t kDot = u'.';

// Empty and "." components say nothing about where a name lies.
bool IsPlainComponent(std::u16string_view component)
{
    return !component.empty() && !(component.size() == 1 && component[0] == kDot);
}

// Calls visit with each slash-separated component of key, in order, while it
// returns true; whether every call did.
template <class Visit>
bool EachComponent(std::u16string_view key, Visit visit)
{
    for (std::size_t begin = 0;;) {
        const std::size_t slash = key.find(kKeySlash, begin);
        const std::size_t end = slash == std::u16string_view::npos ? key.size() : slash;
        if (!visit(key.substr(begin, end - begin))) {
            return false;
        }
        if (slash == std::u16string_view::npos) {
            return true;
        }
        begin = slash + 1;
    }
}

}  // namespace

kestrel::ustring MemberKey(const char* name)
{
    // Each step hands its text on, so the key is the one string made per header.
    kestrel::path converted(fl::i18n::to_ustring(name), kPathFlag);
    return fl::filesystem::detail::make_generic_form(std::move(converted).string());
}

void ToForwardSlashes(kestrel::ustring& text) { std::replace(text.begin(), text.end(), u'\\', kKeySlash); }

bool StartsWith(std::u16string_view text, std::u16string_view prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

kestrel::ustring FolderKey(kestrel::ustring folder)
{
    while (!folder.empty() && folder.back() == kKeySlash) {
        folder.pop_back();
    }
    if (folder.size() == 1 && folder[0] == kDot) {
        folder.clear();
    }
    return folder;
}

bool IsNormalKey(std::u16string_view key) { return key.empty() || EachComponent(key, IsPlainComponent); }

kestrel::ustring NormalisedKey(std::u16string_view key)
{
    kestrel::ustring normal;
    normal.reserve(key.size());
    EachComponent(key, [&normal](std::u16string_view component) {
        if (IsPlainComponent(component)) {
            if (!normal.empty()) {
                normal += kKeySlash;
            }
            normal += component;
        }
        return true;
    });
    return normal;
}

kestrel::ustring ListingPrefix(const kestrel::ustring& folder)
{
    return folder.empty() ? folder : folder + kKeySlash;
}

}  // namespace kestrel::tar
