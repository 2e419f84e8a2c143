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

void MemberKeyInto(std::string_view name, kestrel::ustring& key)
{
    constexpr unsigned char kFirstNonAscii = 0x80;
    const std::size_t length = std::min(name.find('\0'), name.size());
    key.resize(length);
    // Widened without a branch, so that the loop goes a vector at a time;
    // whether a byte was not ASCII is told once at the end.
    unsigned char seen = 0;
    for (std::size_t at = 0; at < length; ++at) {
        const auto byte = static_cast<unsigned char>(name[at]);
        seen |= byte;
        key[at] = byte == '\\' ? kKeySlash : static_cast<char16_t>(byte);
    }
    if ((seen & kFirstNonAscii) != 0) {
        key = MemberKey(std::string(name).c_str());
    }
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

// Empty and "." components are doubled slashes and "/./" inside the key,
// and a slash or "." component at either end. Looked for without a branch
// per unit, since it is asked of every key and where its slashes fall cannot
// be foreseen.
bool IsNormalKey(std::u16string_view key)
{
    const std::size_t size = key.size();
    if (size == 0) {
        return true;
    }
    const auto dotComponentAt = [key](std::size_t dot, std::size_t slash) {
        return key[dot] == kDot && (key.size() == 1 || key[slash] == kKeySlash);
    };
    if (key.front() == kKeySlash || key.back() == kKeySlash || dotComponentAt(0, 1)
        || dotComponentAt(size - 1, size - 2)) {
        return false;
    }
    // A doubled slash just before the end is a slash at the end, found above.
    const char16_t* units = key.data();
    unsigned found = 0;
    for (std::size_t at = 0; at + 2 < size; ++at) {
        const unsigned next = units[at + 1];
        found |= static_cast<unsigned>(units[at] == kKeySlash)
                 & (static_cast<unsigned>(next == kKeySlash)
                    | (static_cast<unsigned>(next == kDot) & static_cast<unsigned>(units[at + 2] == kKeySlash)));
    }
    return found == 0;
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
