#include <kestrel/archive/ArchiveKeys.hpp>
#include <kestrel/platform/path.hpp>

#include <fl/filesystem/detail/path_forms.hpp>
#include <fl/i18n/string_conversion.hpp>

#include <algorithm>
#include <string>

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

bool MemberKeyInto(std::string_view name, kestrel::ustring& key)
{
    constexpr unsigned char kFirstNonAscii = 0x80;
    key.resize(name.size());
    const std::u16string_view units(key);
    std::size_t at = 0;
    std::size_t component = 0;
    bool normal = true;
    for (; at < name.size() && name[at] != '\0'; ++at) {
        const auto byte = static_cast<unsigned char>(name[at]);
        if (byte >= kFirstNonAscii) {
            key = MemberKey(std::string(name).c_str());
            return IsNormalKey(key);
        }
        const char16_t unit = byte == '\\' ? kKeySlash : static_cast<char16_t>(byte);
        key[at] = unit;
        if (unit == kKeySlash) {
            normal = normal && IsPlainComponent(units.substr(component, at - component));
            component = at + 1;
        }
    }
    key.resize(at);
    return at == 0 || (normal && IsPlainComponent(units.substr(component, at - component)));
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

// One pass over the units, since the scan asks it of every key.
bool IsNormalKey(std::u16string_view key)
{
    if (key.empty()) {
        return true;
    }
    std::size_t begin = 0;
    for (std::size_t at = 0; at <= key.size(); ++at) {
        if (at == key.size() || key[at] == kKeySlash) {
            if (!IsPlainComponent(key.substr(begin, at - begin))) {
                return false;
            }
            begin = at + 1;
        }
    }
    return true;
}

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
