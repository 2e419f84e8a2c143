/*
 * Tells remote addresses from other texts and turns a UTF-16 address into an ASCII URL, with
 * characters beyond ASCII written as percent-escaped UTF-8. Backslashes count as slashes in both
 * steps, so the check and the conversion agree.
 */
#include <kestrel/remote/RemoteAddress.hpp>

#include <kestrel/remote/HttpResource.hpp>

namespace kestrel::remote {

namespace {

constexpr char16_t kBackslash = u'\\';
constexpr char16_t kSlash = u'/';
constexpr std::size_t kLongestScheme = 8;  // "https://"

// The ASCII text of the scheme part, slashes made forward, for the check.
std::string SchemeText(const kestrel::ustring& text)
{
    std::string head;
    // Nine characters reach one past the longest scheme, to the first character of the host, which
    // the check also looks at.
    for (std::size_t i = 0; i < text.size() && i < kLongestScheme + 1; ++i) {
        const char16_t c = text[i] == kBackslash ? kSlash : text[i];
        // A '?' cannot match a scheme but counts as a host character, so a host beginning with a
        // non-ASCII letter passes.
        head += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return head;
}

void AppendPercent(std::string& out, unsigned char byte)
{
    constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

void AppendByte(std::string& out, unsigned char byte)
{
    // '%' is not escaped, so a "%20" already in the address stays as it is.
    if (byte <= 0x20 || byte >= 0x7F) {
        AppendPercent(out, byte);
    } else {
        out += static_cast<char>(byte);
    }
}

}  // namespace

bool IsRemoteAddress(const kestrel::ustring& text) { return HttpResource::IsRemoteAddress(SchemeText(text)); }

bool UrlOfAddress(const kestrel::ustring& text, std::string* url)
{
    if (!IsRemoteAddress(text)) {
        return false;
    }
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 +
            // 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A lone surrogate has no UTF-8 form; *url is left untouched.
            return false;
        }
        if (c == kBackslash) {
            c = kSlash;
        }
        if (c < 0x80) {
            AppendByte(out, static_cast<unsigned char>(c));
        } else if (c < 0x800) {
            // U+00E9 gives the bytes C3 and A9, written "%C3%A9".
            AppendByte(out, static_cast<unsigned char>(0xC0 | (c >> 6)));
            AppendByte(out, static_cast<unsigned char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            AppendByte(out, static_cast<unsigned char>(0xE0 | (c >> 12)));
            AppendByte(out, static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F)));
            AppendByte(out, static_cast<unsigned char>(0x80 | (c & 0x3F)));
        } else {
            AppendByte(out, static_cast<unsigned char>(0xF0 | (c >> 18)));
            AppendByte(out, static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F)));
            AppendByte(out, static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F)));
            AppendByte(out, static_cast<unsigned char>(0x80 | (c & 0x3F)));
        }
    }
    *url = std::move(out);
    return true;
}

}  // namespace kestrel::remote
