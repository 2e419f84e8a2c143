#pragma once

#include <fl/filesystem/basic_path.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace fl::filesystem {

// The file operations a cache of files needs. None raises: each reports
// failure by its result, since a cache that cannot be kept is only slower.

// Creates folder and any missing parent; folders this creates are readable
// and writable by their owner alone (mode 0700; on Windows the folder's
// inherited access). True when folder exists as a folder afterwards.
bool create_private_directories(const upath& folder) noexcept;

// Renames from to to, replacing a file already there in one step, so that a
// reader of to sees the old file or the new one whole. False on failure.
bool replace_file(const upath& from, const upath& to) noexcept;

// Removes the file; false when it could not be removed (a missing file too).
bool remove_file(const upath& path) noexcept;

// Sets the file's modification time to now; false on failure.
bool touch_file(const upath& path) noexcept;

// One regular file of a folder.
struct folder_file {
    upath path;
    std::uint64_t size = 0;
    // Nanoseconds since 1970.
    std::int64_t modified_ns = 0;
};

// The regular files directly inside folder (subfolders are passed over), in
// no particular order; empty when the folder cannot be read.
std::vector<folder_file> list_folder_files(const upath& folder) noexcept;

// The absolute form of path, against the current folder; path itself when
// that cannot be had.
upath absolute_path(const upath& path) noexcept;

// The text of the environment variable name (wide on Windows, the default
// narrow conversion elsewhere); false when it is not set.
bool environment_text(const char* name, std::u16string& text) noexcept;

// A number that differs between processes running at once, for names of
// temporary files.
std::uint64_t process_number() noexcept;

}  // namespace fl::filesystem
