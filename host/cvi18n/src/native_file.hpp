#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <fl/filesystem/file_identity.hpp>

namespace fl::filesystem::detail {

// The operating-system side of positioned_filebuf: one file opened for reading
// by its wide name, read at stated offsets. Handles are C runtime descriptors on
// every platform; -1 is none.

// Opens a regular file (or block device) for reading without excluding other
// readers, writers or deleters; -1 when it cannot be opened or is another kind
// of file (folder, FIFO, socket, character device).
int open_for_positioned_reading(const std::wstring& name);

// False when closing failed.
bool close_positioned(int handle);

// Reads up to n bytes at offset without moving any shared position, so that
// threads may read one handle at once; the count, fewer than n only at the
// end of the file or on failure, which *failed then says.
std::size_t read_at(int handle, char* to, std::size_t n, std::int64_t offset, bool* failed = nullptr);

// The file's size in bytes, or -1 when it cannot be had.
std::int64_t file_size(int handle);

// The identity of the open file; false when it cannot be had.
bool identify_handle(int handle, file_identity& identity);

}  // namespace fl::filesystem::detail
