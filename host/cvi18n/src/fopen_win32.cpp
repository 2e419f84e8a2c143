#include <fl/filesystem/detail/native_access_form.hpp>
#include <fl/filesystem/fopen.hpp>

#include <stdio.h>

namespace fl::filesystem {

// The wide-name open of the C runtime: "r" opens in text mode and "rb" in
// binary mode, as the runtime's own fopen does.
std::FILE* fopen(const upath& path, const std::string& mode)
{
    if (detail::holds_nul(path.string())) {
        return nullptr;
    }
    const std::wstring name = detail::make_native_access_form(path.string());
    const std::wstring wideMode(mode.begin(), mode.end());
    return ::_wfopen(name.c_str(), wideMode.c_str());
}

}  // namespace fl::filesystem
