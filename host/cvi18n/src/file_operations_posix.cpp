/*
 * Creates owner-only folders, renames files, reads environment variables and gives the process id
 * through POSIX and C library calls. Paths go through narrow to become the byte strings these
 * calls take. Failures and exceptions are reported as false.
 */
#include <fl/filesystem/detail/native_access_form.hpp>
#include <fl/filesystem/file_operations.hpp>
#include <fl/i18n/string_conversion.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace fl::filesystem {

namespace {

constexpr mode_t kOwnerOnly = 0700;

std::string narrow(const upath& path)
{
    return detail::native_narrow_name(detail::make_native_access_form(path.string()));
}

// Follows symbolic links, so a link to a folder counts.
bool is_folder(const std::string& name)
{
    struct stat info {};
    return ::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// For "/a/b" the search starts past the root slash, makes "/a", then finds no further slash and
// makes "/a/b". Folders that already exist are accepted and keep their mode. EEXIST also arises
// when a plain file has the name, hence the final is_folder check.
bool create_private_directories(const upath& folder) noexcept
{
    try {
        if (detail::holds_nul(folder.string())) {
            return false;
        }
        const std::string name = narrow(folder);
        // Each missing folder from the top down, each made with its mode at once.
        for (std::size_t slash = name.find('/', 1);; slash = name.find('/', slash + 1)) {
            const std::string part = name.substr(0, slash);
            if (!part.empty() && ::mkdir(part.c_str(), kOwnerOnly) != 0 && errno != EEXIST) {
                return false;
            }
            if (slash == std::string::npos) {
                break;
            }
        }
        return is_folder(name);
    } catch (...) {
        return false;
    }
}

// rename replaces an existing target in one step, but fails when the two paths lie on different
// file systems.
bool replace_file(const upath& from, const upath& to) noexcept
{
    try {
        return !detail::holds_nul(from.string()) && !detail::holds_nul(to.string())
               && std::rename(narrow(from).c_str(), narrow(to).c_str()) == 0;
    } catch (...) {
        return false;
    }
}

// An unset variable leaves text untouched; one set to an empty value still returns true.
bool environment_text(const char* name, std::u16string& text) noexcept
{
    try {
        const char* value = std::getenv(name);
        if (value == nullptr) {
            return false;
        }
        text = fl::i18n::to_ustring(value);
        return true;
    } catch (...) {
        return false;
    }
}

std::uint64_t process_number() noexcept { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace fl::filesystem
