/*
 * Lists one folder through std::filesystem::directory_iterator and keeps the entry of the current
 * position in current_. Construction and increment both reload it, so the reference entry()
 * returns shows the next entry after an increment.
 */
#include <fl/filesystem/detail/native_access_form.hpp>
#include <fl/filesystem/detail/path_forms.hpp>
#include <fl/filesystem/directory_iterator.hpp>

#include <system_error>

namespace fl::filesystem::detail {

namespace {

std::filesystem::path folder_to_list(const std::u16string& folder)
{
    // A system call would end the name at the U+0000, so "a", U+0000, "b" would list folder "a".
    if (holds_nul(folder)) {
        throw std::filesystem::filesystem_error("no folder has a name holding U+0000",
                                                std::make_error_code(std::errc::invalid_argument));
    }
    return native_filesystem_path(make_native_access_form(folder));
}

}  // namespace

upath_directory_iterator_impl::upath_directory_iterator_impl(const std::u16string& folder, int /*mode*/)
    : it_(folder_to_list(folder))
{
    load_current();
}

upath_directory_iterator_impl::~upath_directory_iterator_impl() = default;

void upath_directory_iterator_impl::increment()
{
    if (!is_open()) {
        throw_invalid_operation_exception();
    }
    ++it_;
    load_current();
}

bool upath_directory_iterator_impl::is_open() const noexcept
{
    // A default-constructed iterator is the end, so an empty folder is closed from the start.
    return it_ != std::filesystem::directory_iterator();
}

const upath_directory_entry& upath_directory_iterator_impl::entry() const
{
    if (!is_open()) {
        throw_invalid_operation_exception();
    }
    return current_;
}

void upath_directory_iterator_impl::load_current()
{
    // Past the end, an empty entry replaces the last one.
    current_ = is_open() ? upath_directory_entry(native_name_text(it_->path().filename()))
                         : upath_directory_entry();
}

}  // namespace fl::filesystem::detail
