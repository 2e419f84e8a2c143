#pragma once

#include <windows.h>

#include <string>

namespace cppmicroservices::loader {

// The UTF-16 name Windows takes for a UTF-8 file name.
inline std::wstring wide_name(const std::string& utf8)
{
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    }
    return wide;
}

}  // namespace cppmicroservices::loader
