/*
 * Keeps one descriptor and its size in step, putting checks in front of the platform functions,
 * which take the handle as given. Closing resets both, and the destructor closes whatever is still
 * open.
 */
#include <fl/filesystem/detail/positioned_file.hpp>
#include <fl/filesystem/detail/native_access_form.hpp>

#include "native_file.hpp"

#include <limits>

namespace fl::filesystem::detail {

namespace {

constexpr auto kLargestOffset = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

}  // namespace

positioned_file::~positioned_file() { close(); }

bool positioned_file::open(const upath& path)
{
    // A second open is refused, as overwriting handle_ would leak the first descriptor. A NUL
    // inside the path would cut the name short where it is passed on as a C string.
    if (is_open() || holds_nul(path.string())) {
        return false;
    }
    handle_ = open_for_positioned_reading(make_native_access_form(path.string()));
    size_ = is_open() ? file_size(handle_) : kUnknownSize;
    return is_open();
}

bool positioned_file::close()
{
    if (!is_open()) {
        return false;
    }
    const bool closed = close_positioned(handle_);
    // Forgotten even when closing failed, so the destructor cannot close a descriptor number that
    // may have been reused.
    handle_ = -1;
    size_ = kUnknownSize;
    return closed;
}

bool positioned_file::identify(file_identity& identity) const noexcept
{
    return is_open() && identify_handle(handle_, identity);
}

std::size_t positioned_file::read_at(void* to, std::size_t n, std::uint64_t offset, bool* failed) const
{
    // A larger offset would turn negative in the cast below. These early returns leave *failed
    // untouched.
    if (!is_open() || n == 0 || offset > kLargestOffset) {
        return 0;
    }
    return detail::read_at(handle_, static_cast<char*>(to), n, static_cast<std::int64_t>(offset), failed);
}

}  // namespace fl::filesystem::detail
