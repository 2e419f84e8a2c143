#pragma once

#include <fl/filesystem/basic_path.hpp>

#include <cstddef>

namespace fl::filesystem {

// A whole file mapped read-only into memory, shared with other readers and
// with the page cache: reading it costs pages, not heap. The mapping lasts
// until close or destruction, whatever later happens to the file's name. A
// file that is changed in place while mapped shows the change, so what is
// read from a mapping is checked as any other input is.
class mapped_file {
public:
    mapped_file() = default;
    ~mapped_file();
    mapped_file(const mapped_file&) = delete;
    mapped_file& operator=(const mapped_file&) = delete;

    // Maps the regular file at path; false, leaving nothing mapped, when it
    // cannot be opened or mapped, is no regular file, or is empty.
    bool open(const upath& path) noexcept;
    void close() noexcept;
    bool is_open() const noexcept { return data_ != nullptr; }

    // The first byte, aligned at least as a memory page is; null when closed.
    const unsigned char* data() const noexcept { return static_cast<const unsigned char*>(data_); }
    std::size_t size() const noexcept { return size_; }

private:
    const void* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace fl::filesystem
