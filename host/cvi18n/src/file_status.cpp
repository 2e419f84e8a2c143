/*
 * Asks the system what a path names and reduces the answer to not_found, regular, directory or
 * other. Links are followed, so a link to a folder is a directory and a dangling one is not_found.
 */
#include <fl/filesystem/detail/native_access_form.hpp>
#include <fl/filesystem/file_status.hpp>

#include <exception>
#include <filesystem>

namespace fl::filesystem {

file_status status(const upath& path)
{
    if (detail::holds_nul(path.string())) {
        return file_status(file_type::not_found);
    }
    const std::filesystem::path native = detail::native_filesystem_path(detail::make_native_access_form(path.string()));
    switch (std::filesystem::status(native).type()) {
    case std::filesystem::file_type::not_found:
        return file_status(file_type::not_found);
    case std::filesystem::file_type::regular:
        return file_status(file_type::regular);
    case std::filesystem::file_type::directory:
        return file_status(file_type::directory);
    default:
        // Devices, sockets and a type the system could not determine all end here.
        return file_status(file_type::other);
    }
}

bool is_directory(const upath& path) noexcept
{
    try {
        return file_status::is_directory(status(path));
    } catch (const std::exception&) {
        // status can throw, as when a lookup fails for lack of permission.
        return false;
    }
}

}  // namespace fl::filesystem
