#pragma once

#include <fl/filesystem/basic_path.hpp>

namespace fl::filesystem {

enum class file_type { not_found, regular, directory, other };

// What the file system says of a path, taken when status() was called.
class file_status {
public:
    file_status() = default;
    explicit file_status(file_type type) : type_(type) {}

    file_type type() const noexcept { return type_; }

    static bool is_directory(const file_status& status) noexcept
    {
        return status.type_ == file_type::directory;
    }

private:
    file_type type_ = file_type::not_found;
};

// The status of a path, following symbolic links. A missing path gives
// file_type::not_found; a path that cannot be examined (for instance for lack
// of permission) raises std::filesystem::filesystem_error.
file_status status(const upath& path);

// True when the path names a folder. A path whose status cannot be had gives
// false: whoever opens it next judges it.
bool is_directory(const upath& path) noexcept;

}  // namespace fl::filesystem
