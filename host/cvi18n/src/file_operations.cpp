/*
 * Carries out path, removal, timestamp and listing operations through std::filesystem. Each upath
 * is first turned into its native access form, and text holding a NUL is refused. Since the
 * functions are noexcept, error codes and exceptions both end as an ordinary return value: the
 * path as given, false, or a list.
 */
#include <fl/filesystem/detail/native_access_form.hpp>
#include <fl/filesystem/file_operations.hpp>

#include <chrono>
#include <filesystem>
#include <system_error>

namespace fl::filesystem {

namespace {

std::filesystem::path native(const upath& path)
{
    return detail::native_filesystem_path(detail::make_native_access_form(path.string()));
}

// The file system clock's count, which only compares with its own kind.
std::int64_t nanoseconds(std::filesystem::file_time_type time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

}  // namespace

// Works from the current directory and does not need the file to exist. On failure the input comes
// back unchanged, so a caller can't tell that from a path that was already absolute.
upath absolute_path(const upath& path) noexcept
{
    try {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(native(path), error);
        if (error || detail::holds_nul(path.string())) {
            return path;
        }
        return upath(detail::native_name_text(absolute), true);
    } catch (...) {
        return path;
    }
}

// Also false when nothing was there to remove, which std::filesystem::remove does not count as an
// error. An empty folder is removed like a file.
bool remove_file(const upath& path) noexcept
{
    try {
        std::error_code error;
        return !detail::holds_nul(path.string()) && std::filesystem::remove(native(path), error);
    } catch (...) {
        return false;
    }
}

// A missing file makes this fail; it is not created.
bool touch_file(const upath& path) noexcept
{
    try {
        if (detail::holds_nul(path.string())) {
            return false;
        }
        std::error_code error;
        std::filesystem::last_write_time(native(path), std::filesystem::file_time_type::clock::now(), error);
        return !error;
    } catch (...) {
        return false;
    }
}

// Lists one level only, in no particular order. An iteration error ends the walk but keeps what
// was found so far, whereas an exception empties the list.
std::vector<folder_file> list_folder_files(const upath& folder) noexcept
{
    std::vector<folder_file> files;
    try {
        if (detail::holds_nul(folder.string())) {
            return files;
        }
        std::error_code error;
        for (std::filesystem::directory_iterator at(native(folder), error), end; !error && at != end;
             at.increment(error)) {
            // Kept apart from error, so an entry that can't be examined is skipped without ending
            // the walk.
            std::error_code entryError;
            if (!at->is_regular_file(entryError) || entryError) {
                continue;
            }
            const std::uintmax_t size = at->file_size(entryError);
            const std::filesystem::file_time_type time = at->last_write_time(entryError);
            if (entryError) {
                continue;
            }
            // Built on the caller's folder text, not on at->path(), which starts with the native
            // access form: folder "a" and file "b.txt" give "a/b.txt".
            upath path(folder.string() + u'/' + detail::native_name_text(at->path().filename()), true);
            files.push_back(folder_file{std::move(path), static_cast<std::uint64_t>(size), nanoseconds(time)});
        }
    } catch (...) {
        files.clear();
    }
    return files;
}

}  // namespace fl::filesystem
