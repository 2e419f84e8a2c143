#pragma once

#include <kestrel/platform/ustring.hpp>

#include <string>

namespace kestrel::remote {

// Whether a path text names a file on a web server: it begins with http://
// or https:// (the scheme in letters of either case) and a host. Windows
// native forms, which turn the slashes into backslashes, count as well.
bool IsRemoteAddress(const kestrel::ustring& text);

// The URL of such a text: backslashes as slashes, UTF-8, and every byte
// that may not stand in a URL as it is (spaces, controls, non-ASCII) in
// percent form. False for a text that is no remote address or holds an
// unpaired surrogate.
bool UrlOfAddress(const kestrel::ustring& text, std::string* url);

}  // namespace kestrel::remote
