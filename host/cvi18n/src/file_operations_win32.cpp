/*
 * Creates folders, replaces files, reads environment variables and gives the process id through
 * the Windows API, the wide C runtime and std::filesystem. Paths are passed on in wide native
 * form, and those holding a NUL are refused. Failures and exceptions come back as false.
 */
#include <fl/filesystem/detail/native_access_form.hpp>
#include <fl/filesystem/file_operations.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <windows.h>

namespace fl::filesystem {

bool create_private_directories(const upath& folder) noexcept
{
    try {
        if (detail::holds_nul(folder.string())) {
            return false;
        }
        // A new folder takes the access its parent passes on, which on a
        // user's own profile is the user's.
        const std::filesystem::path name = detail::native_filesystem_path(detail::make_native_access_form(folder.string()));
        std::error_code error;
        // This returns false for a folder that already exists, so its result is passed over and
        // the is_directory check decides.
        std::filesystem::create_directories(name, error);
        return std::filesystem::is_directory(name, error);
    } catch (...) {
        return false;
    }
}

bool replace_file(const upath& from, const upath& to) noexcept
{
    try {
        if (detail::holds_nul(from.string()) || detail::holds_nul(to.string())) {
            return false;
        }
        const std::wstring source = detail::make_native_access_form(from.string());
        const std::wstring target = detail::make_native_access_form(to.string());
        // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of turning into a
        // copy and a delete.
        return ::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    } catch (...) {
        return false;
    }
}

bool environment_text(const char* name, std::u16string& text) noexcept
{
    try {
        // Each char is widened on its own, so name has to be ASCII.
        const std::wstring wide(name, name + std::char_traits<char>::length(name));
        const wchar_t* value = ::_wgetenv(wide.c_str());
        if (value == nullptr) {
            return false;
        }
        // wchar_t is a 16-bit UTF-16 unit on Windows, so the value needs no conversion. It is
        // copied because the runtime owns the buffer.
        text.assign(reinterpret_cast<const char16_t*>(value));
        return true;
    } catch (...) {
        return false;
    }
}

std::uint64_t process_number() noexcept { return ::GetCurrentProcessId(); }

}  // namespace fl::filesystem
