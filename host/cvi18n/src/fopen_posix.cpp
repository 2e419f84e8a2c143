/*
 * Opens a file by its native narrow name; one holding U+0000 gives nullptr, because c_str() would
 * cut it short there.
 */
#include <fl/filesystem/detail/native_access_form.hpp>
#include <fl/filesystem/fopen.hpp>

namespace fl::filesystem {

std::FILE* fopen(const upath& path, const std::string& mode)
{
    if (detail::holds_nul(path.string())) {
        return nullptr;
    }
    const std::string name = detail::native_narrow_name(detail::make_native_access_form(path.string()));
    return std::fopen(name.c_str(), mode.c_str());
}

}  // namespace fl::filesystem
