#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace fl::filesystem {

// One entry of a folder listing.
class upath_directory_entry {
public:
    upath_directory_entry() = default;
    explicit upath_directory_entry(std::u16string name) : name_(std::move(name)) {}

    // The entry's own name, without the folder (UTF-8 names decoded; invalid bytes
    // become U+FFFD).
    const std::u16string& filename() const noexcept { return name_; }

private:
    std::u16string name_;
};

namespace detail {

// Iteration over a folder's entries, without "." and "..", in the order the
// operating system gives them.
// - Construction raises std::filesystem::filesystem_error when the folder does
//   not exist or cannot be read; otherwise the iterator stands on the first entry,
//   or, for an empty folder, reports is_open() false at once.
// - increment() steps; is_open() false afterwards means the listing is done.
// - entry() on an iterator that is not open raises invalid_operation_exception.
class upath_directory_iterator_impl {
public:
    upath_directory_iterator_impl(const std::u16string& folder, int mode);
    ~upath_directory_iterator_impl();
    upath_directory_iterator_impl(const upath_directory_iterator_impl&) = delete;
    upath_directory_iterator_impl& operator=(const upath_directory_iterator_impl&) = delete;

    void increment();
    bool is_open() const noexcept;
    const upath_directory_entry& entry() const;

private:
    void load_current();

    std::filesystem::directory_iterator it_;
    upath_directory_entry current_;
};

}  // namespace detail
}  // namespace fl::filesystem
