#pragma once

#include <kestrel/platform/ustring.hpp>

#include <string_view>

namespace kestrel::tar {

// Member keys and the normalised view of them that listings and folder tests
// take. A key is a header's name in generic form, compared exactly; its view
// drops empty and "." components, so "./usr//bin/./x" and "/usr/bin/x" both
// read as "usr/bin/x".

constexpr char16_t kKeySlash = u'/';
// The unit right after the slash: every key below folder F sorts before F
// followed by it.
constexpr char16_t kAfterSlash = kKeySlash + 1;

// The member key of a header's NUL-terminated name: its default narrow
// conversion, made a path with the path flag set, in generic form.
kestrel::ustring MemberKey(const char* name);
// The same of name up to its first NUL, into key, whose room is reused: the
// scan makes one key per header. An ASCII name is widened as it is, since
// its conversion changes no character but the backslash.
void MemberKeyInto(std::string_view name, kestrel::ustring& key);

void ToForwardSlashes(kestrel::ustring& text);

bool StartsWith(std::u16string_view text, std::u16string_view prefix);

// The folder of a listing or a lookup without its trailing slashes; the
// root ("", "." and "/") becomes the empty text.
kestrel::ustring FolderKey(kestrel::ustring folder);

// Whether key is its own normalised view: no empty or "." component (so no
// leading, doubled or trailing slash). The empty key is the top level.
bool IsNormalKey(std::u16string_view key);

// The view of a key or folder that listings take: its plain components
// joined by single slashes ("usr/bin/x" for "./usr//bin/./x", "etc/hosts"
// for "/etc/hosts", the empty text for "", ".", "/" and "./").
kestrel::ustring NormalisedKey(std::u16string_view key);

// The keys inside a folder of normalised view folder begin with this text.
kestrel::ustring ListingPrefix(const kestrel::ustring& folder);

}  // namespace kestrel::tar
